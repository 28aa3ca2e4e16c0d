// SPDX-License-Identifier: LGPL-2.1-or-later
// The devices attached now, kept from the hub's events, and what the
// application knows of each: its mode, link, product type, state and
// properties. It lives in the GUI thread; every device has a worker on a
// thread of its own (see device_worker.h), started when it attaches and
// retired when it goes.
//
// A phone is brought up as soon as it attaches. Where it waits for its
// user (the trust alert, a passcode), the bring-up is asked again every
// second, for a minute; then the state says what to do and Connect asks
// again.
#ifndef STATION_DEVICE_LIST_H
#define STATION_DEVICE_LIST_H

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "bring_up_state.h"
#include "device_worker.h"
#include "thread_end.h"

class QThread;

namespace station {

class DeviceHub;

using DeviceId = quintptr; // the library's device reference

struct DeviceEntry {
  DeviceId id = 0;
  DeviceMode mode = DeviceMode::normal;
  bool wifi = false;
  QString product_type; // recovery and DFU: from the product table
  BringUpState state;
  int attempts = 0;
  QStringList property_keys;
  QStringList property_values;
  QList<bool> property_present;
  DeviceWorker *worker = nullptr;
  int requests_running = 0; // operations asked for and not finished

  QString name() const; // DeviceName, or the product type, or the mode
  QString property(const QString &key) const;
};

class DeviceList : public QObject {
  Q_OBJECT
public:
  explicit DeviceList(DeviceHub &hub, QObject *parent = nullptr);
  // Retires every worker and waits for what each is doing to end, then
  // for every worker thread to have released its thread-local state.
  ~DeviceList() override;

  std::vector<DeviceId> devices() const; // in the order they attached
  const DeviceEntry *find(DeviceId id) const;

  // Queues an operation on the device's worker (see DeviceWorker), with
  // the entry counted busy until it finishes. False when the device is
  // not there.
  bool request(DeviceId id, const std::function<void(DeviceWorker &)> &call);
  // Connect: the bring-up asked again, its minute of asking started anew.
  void connect_again(DeviceId id);

  // The properties read for the panel, in the order shown.
  static const QStringList &shown_properties();

signals:
  void deviceAdded(quintptr id);
  void deviceRemoved(quintptr id);
  void deviceChanged(quintptr id);
  // An event the application could not place, or the hub's failure.
  void problem(const QString &words);

private:
  void on_event(int code, quintptr id, bool wifi, const QString &product_type);
  void add(DeviceId id, DeviceMode mode, bool wifi, const QString &type);
  void remove(DeviceId id);
  void on_brought_up(DeviceId id, DeviceWorker *worker, int result,
                     bool has_session_status, int session_status);
  DeviceEntry *entry(DeviceId id);

  struct Running {
    QThread *thread;
    DeviceWorker *worker;
  };

  std::vector<std::unique_ptr<DeviceEntry>> entries_;
  std::vector<Running> running_; // retired ones too, until they end
  // Every worker thread not known to have ended to its last thread-local
  // destructor, those already out of running_ too.
  std::vector<std::shared_ptr<ThreadEnd>> thread_ends_;
};

} // namespace station

#endif

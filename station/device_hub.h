// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's device events, brought to the GUI thread.
//
// device_connect takes over the thread that calls it and runs that
// thread's run loop until it is stopped, so the hub hands the library a
// QThread of its own for it. The library calls the event function on that
// thread, one event at a time; the function reads what never waits there
// (IsWiFiConnect, GetOtherModeProductType) and passes the event on as a
// queued signal, so that whatever receives it runs on the GUI thread and no
// widget is ever touched from the library's thread.
//
// The library keeps one event function for the whole process and never
// unregisters, so a process has at most one hub, for as long as it runs
// its GUI.
#ifndef STATION_DEVICE_HUB_H
#define STATION_DEVICE_HUB_H

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "LumafexRunLoop.h"
#include "thread_end.h"

namespace station {

class DeviceHub : public QObject {
  Q_OBJECT
public:
  explicit DeviceHub(QObject *parent = nullptr);
  // Stops the run loop and waits for device_connect to return.
  ~DeviceHub() override;
  DeviceHub(const DeviceHub &) = delete;
  DeviceHub &operator=(const DeviceHub &) = delete;

  // Hands the event thread to the library. Call once.
  void start();

signals:
  // One device event, as the library reported it. `wifi` is meaningful
  // for normal-mode events, `product_type` for recovery and DFU ones (""
  // when the library cannot name the device). Always delivered queued.
  void deviceEvent(int code, quintptr device, bool wifi,
                   const QString &product_type);
  // device_connect returned 1: the library could not register.
  void registrationFailed();

private:
  class EventThread : public QThread {
  public:
    explicit EventThread(DeviceHub &hub) : hub_(hub) {}
    void stop();
    // After wait(): returns once the thread's thread-local state is gone.
    void wait_for_end() { end_->wait(); }

  protected:
    void run() override;

  private:
    DeviceHub &hub_;
    std::mutex mutex_;
    std::condition_variable loop_known_;
    CFRunLoopRef loop_ = nullptr;
    std::shared_ptr<ThreadEnd> end_ = ThreadEnd::make();
  };

  static int on_device_event(int event, void *device);

  EventThread thread_;
};

} // namespace station

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// Everything the application asks of one device, on a thread of that
// device's own.
//
// Any library call on a device can wait for it (seconds, up to the
// library's bounds, on a phone that stops answering), so none runs on the
// GUI thread: the GUI thread only queues requests here, and they run one
// after another on the worker's thread, which the device list gives each
// device. Operations on different devices run in parallel, as the library
// allows. What a request finds out comes back as a queued signal. Cancel
// and retire() are the only calls the GUI thread makes into a worker
// directly: they set flags and call nothing of the library.
#ifndef STATION_DEVICE_WORKER_H
#define STATION_DEVICE_WORKER_H

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

#include "outcome_words.h"
#include "transfer_progress.h"

namespace station {

enum class DeviceMode { normal, recovery, dfu };

class DeviceWorker : public QObject {
  Q_OBJECT
public:
  explicit DeviceWorker(void *device);

  // GUI thread, no library call: the current copy stops at its next
  // progress report.
  void request_cancel() { cancel_ = true; }
  // GUI thread, no library call: the device has gone, so the requests
  // still queued are not made with its reference.
  void retire() {
    retired_ = true;
    cancel_ = true;
  }

  // Requests, queued to the worker's thread. Paths are taken as they are:
  // the caller has named the destination already.
  void bring_up();
  void read_properties(const QStringList &keys);
  void measure(const QString &device_path);
  void back_up(const QString &device_folder, const QString &local_folder);
  void restore(const QString &local_folder, const QString &device_folder);
  void download_file(const QString &device_path, const QString &local_path);
  // Into `device_path` itself, or under the local file's name when
  // `device_path` is a folder.
  void upload_file(const QString &local_path, const QString &device_path);
  void make_folder(const QString &device_path);
  void remove(const QString &device_path);
  void check_crash_reports();
  void download_crash_reports(const QString &local_folder);
  void enter_recovery();
  void leave_recovery();

signals:
  void broughtUp(int result, bool has_session_status, int session_status);
  void propertiesRead(const QStringList &keys, const QStringList &values,
                      const QList<bool> &present);
  void measured(const QString &device_path, qint64 bytes, qint64 files,
                qint64 folders);
  // An operation begins; `copy` when it reports progress and can be
  // cancelled.
  void started(const QString &title, bool copy);
  // bytes_total < 0 while the tree is being measured.
  void progressed(qint64 bytes_done, qint64 bytes_total, qint64 files_done,
                  qint64 files_total);
  void finished(bool succeeded, const QString &words);

private:
  // Runs `operation` on the worker's thread, unless the device has gone
  // by then.
  void queue(const QString &title, bool copy,
             std::function<Outcome()> operation);
  void queue_quietly(std::function<void()> operation);
  TransferProgress::Sink progress_sink();

  Outcome tree_download(void *connection, const QString &what,
                        const QString &device_folder,
                        const QString &local_folder, long long files_total);

  void *const device_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> retired_{false};
};

} // namespace station

#endif

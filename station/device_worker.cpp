// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_worker.h"

#include <string.h>

#include <QFileInfo>
#include <QMetaObject>

#include "Lumafex.h"
#include "library_calls.h"
#include "units.h"

namespace station {
namespace {

using lumafex_tool::LibraryCall;

QByteArray local_bytes(const QString &path) { return QFile::encodeName(path); }
QByteArray device_bytes(const QString &path) { return path.toUtf8(); }

QString sizes_words(long long bytes, long long files, long long folders) {
  return QString::fromStdString(lumafex_tool::format_bytes(bytes) + " (" +
                                lumafex_tool::group_digits(bytes) +
                                " bytes) in " +
                                lumafex_tool::group_digits(files) + " files and " +
                                lumafex_tool::group_digits(folders) + " folders");
}

// Opens the file service (or the crash-report service), gives `use` its
// connection and closes it again; a service that cannot be opened is the
// outcome.
Outcome with_service(void *device, ServiceConnection::Service service,
                     const QString &what,
                     const std::function<Outcome(void *)> &use) {
  ServiceConnection opened(device, service);
  if (opened.get() == nullptr)
    return call_outcome(what,
                        service == ServiceConnection::Service::files
                            ? LibraryCall::AFCCreateManager
                            : LibraryCall::CRASHCreateManager,
                        opened.status());
  return use(opened.get());
}

constexpr ServiceConnection::Service kFiles = ServiceConnection::Service::files;
constexpr ServiceConnection::Service kCrashReports =
    ServiceConnection::Service::crash_reports;

} // namespace

DeviceWorker::DeviceWorker(void *device) : device_(device) {}

void DeviceWorker::queue_quietly(std::function<void()> operation) {
  QMetaObject::invokeMethod(
      this,
      [this, operation] {
        if (!retired_)
          operation();
      },
      Qt::QueuedConnection);
}

void DeviceWorker::queue(const QString &title, bool copy,
                         std::function<Outcome()> operation) {
  QMetaObject::invokeMethod(
      this,
      [this, title, copy, operation] {
        if (retired_) {
          emit finished(false, title + ": not done, the device has gone.");
          return;
        }
        // A retire between the check above and here must still stop the
        // operation: its cancel is taken over, not wiped out.
        cancel_ = retired_.load();
        emit started(title, copy);
        Outcome outcome = operation();
        emit finished(outcome.succeeded, outcome.words);
      },
      Qt::QueuedConnection);
}

TransferProgress::Sink DeviceWorker::progress_sink() {
  // Called on this worker's thread by the library; the signal crosses to
  // the GUI thread queued.
  return [this](const ProgressFigures &figures) {
    emit progressed(figures.bytes_done, figures.bytes_total, figures.files_done,
                    figures.files_total);
  };
}

void DeviceWorker::bring_up() {
  queue_quietly([this] {
    lumafex_tool::BringUp outcome = bring_up_device(device_);
    emit broughtUp(outcome.result, outcome.session_status.has_value(),
                   outcome.session_status.value_or(0));
  });
}

void DeviceWorker::read_properties(const QStringList &keys) {
  queue_quietly([this, keys] {
    std::vector<std::string> key_list;
    for (const QString &key : keys)
      key_list.push_back(key.toStdString());
    std::vector<std::optional<std::string>> values =
        station::read_properties(device_, key_list);
    QStringList texts;
    QList<bool> present;
    for (const std::optional<std::string> &value : values) {
      texts << QString::fromStdString(value.value_or(""));
      present << value.has_value();
    }
    emit propertiesRead(keys, texts, present);
  });
}

void DeviceWorker::measure(const QString &device_path) {
  QString what = "Storage of " + device_path;
  queue(what, false, [this, what, device_path] {
    return with_service(device_, kFiles, what, [&](void *files) {
      AFCFileInfo_t totals;
      memset(&totals, 0, sizeof totals);
      int result = AFCGetDirectoryInfoEx(
          files, device_bytes(device_path).constData(), &totals);
      if (result != 0)
        return call_outcome(what, LibraryCall::AFCGetDirectoryInfoEx, result);
      emit measured(device_path, totals.size, totals.file_count,
                    totals.dir_count);
      return Outcome{true, what + ": " +
                               sizes_words(totals.size, totals.file_count,
                                           totals.dir_count) +
                               "."};
    });
  });
}

Outcome DeviceWorker::tree_download(void *connection, const QString &what,
                                    const QString &device_folder,
                                    const QString &local_folder,
                                    long long files_total) {
  TransferProgress progress(cancel_, files_total, progress_sink());
  emit progressed(0, 0, 0, files_total);
  int result = AFCDownloadDir(connection, device_bytes(device_folder).constData(),
                              local_bytes(local_folder).constData(),
                              &TransferProgress::report, &progress);
  Outcome outcome =
      call_outcome(what, LibraryCall::AFCDownloadDir, result, local_folder);
  if (result == 0)
    outcome.words = QString::fromStdString(
        what.toStdString() + ": " +
        lumafex_tool::format_bytes(progress.last().bytes_done) + " in " +
        lumafex_tool::group_digits(progress.last().files_done) +
        " files, done.");
  return outcome;
}

void DeviceWorker::back_up(const QString &device_folder,
                           const QString &local_folder) {
  QString what = "Backup of " + device_folder + " to " + local_folder;
  queue(what, true, [this, what, device_folder, local_folder] {
    return with_service(device_, kFiles, what, [&](void *files) {
      // The files are counted first, for "files done of all"; the library
      // measures the bytes itself.
      emit progressed(0, -1, 0, 0);
      AFCFileInfo_t totals;
      memset(&totals, 0, sizeof totals);
      int counted = AFCGetDirectoryInfoEx(
          files, device_bytes(device_folder).constData(), &totals);
      if (counted != 0)
        return call_outcome(what, LibraryCall::AFCGetDirectoryInfoEx, counted);
      return tree_download(files, what, device_folder, local_folder,
                           totals.file_count);
    });
  });
}

void DeviceWorker::restore(const QString &local_folder,
                           const QString &device_folder) {
  QString what = "Restore of " + local_folder + " to " + device_folder;
  queue(what, true, [this, what, local_folder, device_folder] {
    emit progressed(0, -1, 0, 0);
    AFCFileInfo_t totals;
    memset(&totals, 0, sizeof totals);
    // A local walk, yet it can take long on a large tree: off the GUI
    // thread too.
    int counted = AFCGetLocalDirectoryInfoEx(
        local_bytes(local_folder).constData(), &totals);
    if (counted != 0)
      return call_outcome(what, LibraryCall::AFCGetLocalDirectoryInfoEx,
                          counted);
    return with_service(device_, kFiles, what, [&](void *files) {
      TransferProgress progress(cancel_, totals.file_count, progress_sink());
      emit progressed(0, totals.size, 0, totals.file_count);
      int result = AFCUploadDir(files, local_bytes(local_folder).constData(),
                                device_bytes(device_folder).constData(),
                                &TransferProgress::report, &progress);
      return call_outcome(what, LibraryCall::AFCUploadDir, result);
    });
  });
}

void DeviceWorker::download_file(const QString &device_path,
                                 const QString &local_path) {
  QString what = "Download of " + device_path + " to " + local_path;
  queue(what, true, [this, what, device_path, local_path] {
    return with_service(device_, kFiles, what, [&](void *files) {
      TransferProgress progress(cancel_, 0, progress_sink());
      int result = AFCGetFile(files, device_bytes(device_path).constData(),
                              local_bytes(local_path).constData(),
                              &TransferProgress::report, &progress);
      return call_outcome(what, LibraryCall::AFCGetFile, result, local_path);
    });
  });
}

void DeviceWorker::upload_file(const QString &local_path,
                               const QString &device_path) {
  QString what = "Upload of " + local_path + " to " + device_path;
  queue(what, true, [this, what, local_path, device_path] {
    return with_service(device_, kFiles, what, [&](void *files) {
      // Into a folder under the file's own name, as cp does.
      QString target = device_path;
      AFCFileInfo_t info;
      if (AFCGetFileInfoEx(files, device_bytes(target).constData(), &info) == 0 &&
          strcmp(info.ifmt, "S_IFDIR") == 0) {
        if (!target.endsWith('/'))
          target += '/';
        target += QFileInfo(local_path).fileName();
      }
      TransferProgress progress(cancel_, 0, progress_sink());
      int result = AFCPutFile(files, local_bytes(local_path).constData(),
                              device_bytes(target).constData(),
                              &TransferProgress::report, &progress);
      return call_outcome("Upload of " + local_path + " to " + target,
                          LibraryCall::AFCPutFile, result);
    });
  });
}

void DeviceWorker::make_folder(const QString &device_path) {
  QString what = "New folder " + device_path;
  queue(what, false, [this, what, device_path] {
    return with_service(device_, kFiles, what, [&](void *files) {
      return call_outcome(what, LibraryCall::AFCMkdir,
                          AFCMkdir(files, device_bytes(device_path).constData()));
    });
  });
}

void DeviceWorker::remove(const QString &device_path) {
  QString what = "Removal of " + device_path;
  queue(what, false, [this, what, device_path] {
    return with_service(device_, kFiles, what, [&](void *files) {
      return call_outcome(
          what, LibraryCall::AFCDeleteFile,
          AFCDeleteFile(files, device_bytes(device_path).constData()));
    });
  });
}

void DeviceWorker::check_crash_reports() {
  QString what = "Crash-report check";
  queue(what, false, [this, what] {
    // Opening waits for the phone's crash-report mover first, up to 20 s.
    return with_service(device_, kCrashReports, what, [&](void *reports) {
      AFCFileInfo_t totals;
      memset(&totals, 0, sizeof totals);
      int result = CRASHGetDirectoryInfoEx(reports, "/", &totals);
      QString sizes = QString::fromStdString(
          lumafex_tool::group_digits(totals.file_count) + " reports, " +
          lumafex_tool::format_bytes(totals.size) + " in all");
      if (result == 0)
        return Outcome{true, what + ": no \"stacks+backboardd\" report of "
                                    "the last seven days; " + sizes + "."};
      if (result == -3)
        return Outcome{true, what + ": a \"stacks+backboardd\" crash report "
                                    "less than seven days old is there (the "
                                    "phone's interface restarted lately); " +
                                 sizes + "."};
      return call_outcome(what, LibraryCall::CRASHGetDirectoryInfoEx, result);
    });
  });
}

void DeviceWorker::download_crash_reports(const QString &local_folder) {
  QString what = "Crash reports to " + local_folder;
  queue(what, true, [this, what, local_folder] {
    return with_service(device_, kCrashReports, what, [&](void *reports) {
      emit progressed(0, -1, 0, 0);
      AFCFileInfo_t totals;
      memset(&totals, 0, sizeof totals);
      int counted = CRASHGetDirectoryInfoEx(reports, "/", &totals);
      if (counted != 0 && counted != -3)
        return call_outcome(what, LibraryCall::CRASHGetDirectoryInfoEx, counted);
      return tree_download(reports, what, "/", local_folder, totals.file_count);
    });
  });
}

void DeviceWorker::enter_recovery() {
  QString what = "Recovery mode";
  queue(what, false, [this, what] {
    int result = intorecovery(device_);
    if (result == 0)
      return Outcome{true, what + ": the phone restarts in recovery mode; it "
                                  "appears under Recovery and DFU once there."};
    return call_outcome(what, LibraryCall::intorecovery, result);
  });
}

void DeviceWorker::leave_recovery() {
  QString what = "Normal start";
  queue(what, false, [this, what] {
    int result = outrecovery(device_);
    if (result == 0)
      return Outcome{true, what + ": the phone leaves recovery mode and "
                                  "starts normally; it appears under Phones "
                                  "once it is up."};
    return call_outcome(what, LibraryCall::outrecovery, result);
  });
}

} // namespace station

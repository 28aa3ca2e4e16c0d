// SPDX-License-Identifier: LGPL-2.1-or-later
// Owners of what the file operations open: device file references,
// information handles, directory handles and local streams.
//
// Each holder closes what it holds when it goes out of scope, so every way
// out of an operation releases it. close() releases early where the order of
// the releases matters (a copy closes its local stream before its device
// file, and both before it deletes a cancelled destination).
#ifndef LUMAFEX_FILEMANAGER_AFC_HANDLES_H
#define LUMAFEX_FILEMANAGER_AFC_HANDLES_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "MobileDevice.h"
#include "afc_prefetch.h"

namespace lumafex::filemanager {

// A device file opened on one connection.
class DeviceFile {
public:
  explicit DeviceFile(AFCConnectionRef connection) : connection_(connection) {}
  ~DeviceFile() { close(); }
  DeviceFile(const DeviceFile &) = delete;
  DeviceFile &operator=(const DeviceFile &) = delete;

  // AFCFileRefOpen's status; the file is held only when it is 0.
  int32_t open(const char *path, uint64_t mode) {
    close();
    AFCFileRef file = 0;
    const int32_t status = AFCFileRefOpen(connection_, path, mode, 0, &file);
    if (status == 0) {
      file_ = file;
      open_ = true;
    }
    return status;
  }
  AFCFileRef get() const { return file_; }
  // AFCFileRefClose's status, or 0 when no file is held.
  int32_t close() {
    if (!open_)
      return 0;
    open_ = false;
    return AFCFileRefClose(connection_, file_);
  }
  // As close(), or the close left for later (afc_prefetch.h: *later).
  int32_t close_later(bool *later) {
    *later = false;
    if (!open_)
      return 0;
    open_ = false;
    return PlatformAFCCloseLater(connection_, file_, later);
  }

private:
  AFCConnectionRef connection_;
  AFCFileRef file_ = 0;
  bool open_ = false;
};

// The information handle of one device path.
class FileInfo {
public:
  FileInfo() = default;
  ~FileInfo() { close(); }
  FileInfo(const FileInfo &) = delete;
  FileInfo &operator=(const FileInfo &) = delete;

  // AFCFileInfoOpen's status; the handle is held only when it is 0.
  int32_t open(AFCConnectionRef connection, const char *path) {
    close();
    AFCDictionaryRef info = nullptr;
    const int32_t status = AFCFileInfoOpen(connection, path, &info);
    if (status == 0)
      info_ = info;
    return status;
  }
  AFCDictionaryRef get() const { return info_; }
  void close() {
    if (info_ == nullptr)
      return;
    AFCDictionaryRef info = info_;
    info_ = nullptr;
    AFCKeyValueClose(info);
  }

private:
  AFCDictionaryRef info_ = nullptr;
};

// A device directory listing opened on one connection.
class DeviceDirectory {
public:
  explicit DeviceDirectory(AFCConnectionRef connection)
      : connection_(connection) {}
  ~DeviceDirectory() { close(); }
  DeviceDirectory(const DeviceDirectory &) = delete;
  DeviceDirectory &operator=(const DeviceDirectory &) = delete;

  // AFCDirectoryOpen's status; the handle is held only when it is 0.
  int32_t open(const char *path) {
    close();
    AFCDirectoryRef directory = nullptr;
    const int32_t status = AFCDirectoryOpen(connection_, path, &directory);
    if (status == 0)
      directory_ = directory;
    return status;
  }
  AFCDirectoryRef get() const { return directory_; }
  void close() {
    if (directory_ == nullptr)
      return;
    AFCDirectoryRef directory = directory_;
    directory_ = nullptr;
    AFCDirectoryClose(connection_, directory);
  }

private:
  AFCConnectionRef connection_;
  AFCDirectoryRef directory_ = nullptr;
};

// A local stdio stream, closed with fclose.
struct StreamCloser {
  void operator()(std::FILE *stream) const { std::fclose(stream); }
};
using LocalStream = std::unique_ptr<std::FILE, StreamCloser>;

} // namespace lumafex::filemanager

#endif // LUMAFEX_FILEMANAGER_AFC_HANDLES_H

// SPDX-License-Identifier: LGPL-2.1-or-later
// What most end-to-end tests share: a virtual device with a host attached
// to it, AFC connections that close themselves, and progress recorders.
#ifndef LUMAFEX_TESTS_E2E_E2E_SUPPORT_H
#define LUMAFEX_TESTS_E2E_E2E_SUPPORT_H

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Lumafex.h"
#include "event_host.h"
#include "virtual_device.h"

namespace lumafex_e2e {

// A virtual device started with `arguments`, and a host whose
// device_connect has reported it attached. With a `log_path` the virtual
// device logs every request it takes there (VirtualDevice).
class AttachedDevice {
public:
  explicit AttachedDevice(const std::vector<std::string> &arguments,
                          const std::string &log_path = "")
      : log_path_(log_path), vdevice_(arguments, log_path) {
    device_ = host_.next(EVENT_DEVICE_CONNECT);
    if (device_ == nullptr)
      throw std::runtime_error("the device never attached" + daemon_log());
  }
  VirtualDevice &vdevice() { return vdevice_; }
  EventHost &host() { return host_; }
  void *device() const { return device_; }

  // How many lines of the log so far contain `text`.
  int logged(const std::string &text) const {
    std::ifstream log(log_path_);
    int count = 0;
    for (std::string line; std::getline(log, line);)
      count += line.find(text) != std::string::npos;
    return count;
  }

private:
  // What a real daemon in between logged, for the failure message: whether
  // it listed the phone at all, and where its preflight stopped.
  std::string daemon_log() {
    if (vdevice_.daemon() == nullptr)
      return "";
    std::ifstream log(vdevice_.daemon()->log_path());
    std::string text((std::istreambuf_iterator<char>(log)),
                     std::istreambuf_iterator<char>());
    return "; the daemon logged:\n" + text;
  }

  std::string log_path_;
  VirtualDevice vdevice_; // outlives the host: declared first
  EventHost host_;
  void *device_ = nullptr;
};

// Open file descriptors of this process, for tests that a device leaves
// none behind.
inline int open_descriptors() {
  int count = 0;
  if (DIR *fds = opendir("/proc/self/fd")) {
    while (dirent *entry = readdir(fds))
      count += entry->d_name[0] != '.';
    closedir(fds);
    --count; // the directory stream's own
  }
  return count;
}

// An AFC or crash-report connection, closed at the end.
class AfcConnection {
public:
  explicit AfcConnection(void *connection) : connection_(connection) {}
  ~AfcConnection() { close(); }
  // AFCDeleteManager, as a host calls it when it is done.
  void close() {
    if (connection_ != nullptr)
      AFCDeleteManager(connection_);
    connection_ = nullptr;
  }
  AfcConnection(const AfcConnection &) = delete;
  AfcConnection &operator=(const AfcConnection &) = delete;
  void *get() const { return connection_; }
  explicit operator bool() const { return connection_ != nullptr; }

private:
  void *connection_;
};

// One progress report: bytes done, total.
using Report = std::pair<long long, long long>;

// Records progress reports; cancels at report number `cancel_at` (1 for
// the first) unless it is 0.
struct ProgressLog {
  std::vector<Report> reports;
  size_t cancel_at = 0;

  static int record(long long done, long long total, void *context) {
    auto *log = static_cast<ProgressLog *>(context);
    log->reports.emplace_back(done, total);
    return log->cancel_at != 0 && log->reports.size() >= log->cancel_at;
  }
};

} // namespace lumafex_e2e

#endif

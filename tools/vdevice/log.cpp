// SPDX-License-Identifier: LGPL-2.1-or-later
#include "log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace lumafex_vdevice {

namespace {
std::atomic<bool> g_verbose{false};
std::mutex &log_mutex() {
  static std::mutex mutex;
  return mutex;
}
} // namespace

void set_verbose(bool verbose) { g_verbose = verbose; }
bool verbose() { return g_verbose; }

void log_line(const std::string &line) {
  if (!g_verbose)
    return;
  std::lock_guard<std::mutex> lock(log_mutex());
  std::fprintf(stderr, "vdevice: %s\n", line.c_str());
}

} // namespace lumafex_vdevice

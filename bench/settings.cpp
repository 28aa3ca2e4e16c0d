// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settings.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace lumafex_bench {
namespace {

long long number_from_environment(const char *name, long long fallback) {
  const char *text = getenv(name);
  if (text == nullptr || *text == '\0')
    return fallback;
  char *end = nullptr;
  long long value = strtoll(text, &end, 10);
  return (end != nullptr && *end == '\0' && value > 0) ? value : fallback;
}

} // namespace

std::string tree_parent_beside_testbed() {
  const char *tmp = getenv("TMPDIR");
  bool usable = tmp != nullptr && *tmp == '/' &&
                std::string(tmp).rfind("/dev/", 0) != 0;
  return usable ? tmp : "/tmp";
}

namespace {

Settings read_settings() {
  Settings s;
  const char *quick = getenv("BENCH_QUICK");
  s.quick = quick != nullptr && *quick != '\0' && std::string(quick) != "0";
  s.limits.rounds = static_cast<int>(
      number_from_environment("BENCH_ROUNDS", s.quick ? 3 : 7));
  s.limits.seconds = static_cast<double>(
      number_from_environment("BENCH_ROW_SECONDS", s.quick ? 120 : 600));
  const char *daemon = getenv("BENCH_USBMUXD");
  if (daemon != nullptr && *daemon != '\0') {
    s.usbmuxd = lumafex_common::parse_usbmux_daemon(daemon);
    if (!s.usbmuxd)
      throw std::runtime_error(std::string("BENCH_USBMUXD is debian or "
                                           "master, not ") +
                               daemon);
  }
  const char *dir = getenv("BENCH_DIR");
  if (dir != nullptr && *dir != '\0')
    s.scratch_parent = dir;
  else if (s.usbmuxd)
    s.scratch_parent = tree_parent_beside_testbed();
  else if (access("/dev/shm", W_OK) == 0)
    s.scratch_parent = "/dev/shm";
  else
    s.scratch_parent = "/tmp";
  if (s.usbmuxd && s.scratch_parent.rfind("/dev/", 0) == 0)
    throw std::runtime_error("BENCH_DIR " + s.scratch_parent +
                             " is below /dev: with its USB testbed the "
                             "virtual device takes every file there for a "
                             "device node, and fails after 50");
  return s;
}

} // namespace

const Settings &settings() {
  static const Settings current = read_settings();
  return current;
}

std::string self_path() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0)
    return "";
  path[length] = '\0';
  return path;
}

std::string vdevice_path() {
  const char *path = getenv("BENCH_VDEVICE");
  return path != nullptr && *path != '\0' ? path : LUMAFEX_VDEVICE_PATH;
}

} // namespace lumafex_bench

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "appium_peer.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "bench_child.h"

namespace lumafex_bench {
namespace {

std::string find_program(const std::string &name) {
  const char *path = getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos)
      end = directories.size();
    std::string candidate = directories.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

} // namespace

AppiumPeer::AppiumPeer() {
  const char *modules = getenv("BENCH_APPIUM_MODULES");
  node_ = find_program("node");
  if (node_.empty()) {
    why_not_ = "node is not installed";
    return;
  }
  if (modules == nullptr || *modules == '\0') {
    why_not_ = "appium-ios-device is not installed (run.sh installs it "
               "with npm; BENCH_APPIUM_MODULES is not set)";
    return;
  }
  std::string package = std::string(modules) + "/appium-ios-device";
  if (access(package.c_str(), R_OK) != 0) {
    why_not_ = "appium-ios-device not found in " + std::string(modules);
    return;
  }
  setenv("NODE_PATH", modules, 1);
}

double AppiumPeer::copy(const std::string &mode, const std::string &udid,
                        const std::string &from, const std::string &to) {
  ChildProcess node(
      {node_, LUMAFEX_BENCH_SOURCE_DIR "/appium_tree.js", mode, udid, from, to},
      bench_child_options());
  std::string line = node.read_line(1800);
  double seconds = 0;
  long long files = 0, bytes = 0;
  int exit_status = node.wait(60);
  if (std::sscanf(line.c_str(), "seconds %lf files %lld bytes %lld", &seconds,
                  &files, &bytes) != 3 ||
      exit_status != 0) {
    why_not_ = "appium-ios-device failed against the virtual device" +
               (line.empty() ? std::string() : ": " + line);
    throw std::runtime_error(why_not_);
  }
  return seconds;
}

} // namespace lumafex_bench

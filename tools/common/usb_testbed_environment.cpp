// SPDX-License-Identifier: LGPL-2.1-or-later
#include "usb_testbed_environment.h"

#include <stdlib.h>

#include "child_process.h"

namespace lumafex_common {
namespace {

// `first`, then what this process has.
std::string preload_list(const std::string &first) {
  const char *inherited = getenv("LD_PRELOAD");
  if (inherited == nullptr || *inherited == '\0')
    return first;
  return first + " " + inherited;
}

} // namespace

std::optional<EnvironmentVariable>
parse_environment_line(const std::string &line) {
  const std::string prefix = "env ";
  if (line.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  std::size_t equals = line.find('=', prefix.size());
  if (equals == std::string::npos || equals == prefix.size())
    return std::nullopt;
  return EnvironmentVariable{line.substr(prefix.size(), equals - prefix.size()),
                             line.substr(equals + 1)};
}

std::string read_start_lines(ChildProcess &vdevice, int timeout_seconds,
                             std::vector<EnvironmentVariable> *printed) {
  std::string line = vdevice.read_line(timeout_seconds);
  while (std::optional<EnvironmentVariable> variable =
             parse_environment_line(line)) {
    printed->push_back(*variable);
    line = vdevice.read_line(timeout_seconds);
  }
  return line;
}

std::vector<EnvironmentVariable>
usb_testbed_environment(const std::vector<EnvironmentVariable> &printed) {
  std::vector<EnvironmentVariable> result;
  for (const EnvironmentVariable &variable : printed) {
    if (variable.first == "LD_PRELOAD")
      result.push_back({variable.first, preload_list(variable.second)});
    else
      result.push_back(variable);
  }
  // Last, so that it wins over the same option inherited.
  const char *asan = getenv("ASAN_OPTIONS");
  std::string options = asan != nullptr && *asan != '\0'
                            ? std::string(asan) + ":"
                            : std::string();
  result.push_back({"ASAN_OPTIONS", options + "verify_asan_link_order=0"});
  return result;
}

} // namespace lumafex_common

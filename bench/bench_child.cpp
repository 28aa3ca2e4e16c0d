// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bench_child.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace lumafex_bench {
namespace {

// A child builds its served tree before it says "ready".
constexpr int kStartSeconds = 120;

} // namespace

lumafex_common::ChildOptions bench_child_options() {
  lumafex_common::ChildOptions options;
  options.quit_seconds = 30;
  options.terminate_seconds = 0;
  return options;
}

void wait_until_ready(ChildProcess &child, const std::string &what) {
  std::string line = child.read_line(kStartSeconds);
  if (line != "ready") {
    child.stop();
    throw std::runtime_error(what + " did not start: '" + line + "'");
  }
}

double cpu_seconds(pid_t pid) {
  if (pid <= 0)
    return 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)),
                   std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are plain.
  size_t name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 > text.size())
    return 0;
  std::istringstream fields(text.substr(name_end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14)
      utime = std::stoull(field);
    if (index == 15)
      stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace lumafex_bench

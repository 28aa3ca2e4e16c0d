// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tool_output.h"

#include <fcntl.h>
#include <unistd.h>

namespace lumafex_tool {
namespace {

struct Streams {
  FILE *out = nullptr;
};

Streams &streams() {
  static Streams instance;
  return instance;
}

} // namespace

bool separate_library_output(bool show_library_lines) {
  Streams &s = streams();
  if (s.out != nullptr)
    return true;
  fflush(stdout);
  int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0)
    return false;
  int target = show_library_lines ? dup(STDERR_FILENO)
                                  : open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (target < 0 || dup2(target, STDOUT_FILENO) < 0) {
    if (target >= 0)
      close(target);
    close(saved);
    return false;
  }
  close(target);
  FILE *out = fdopen(saved, "w");
  if (out == nullptr) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return false;
  }
  // The library's lines are whole lines; show each as it is printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  setvbuf(out, nullptr, isatty(saved) ? _IOLBF : _IOFBF, 0);
  s.out = out;
  return true;
}

FILE *tool_out() {
  FILE *out = streams().out;
  return out != nullptr ? out : stdout;
}

bool tool_out_is_terminal() { return isatty(fileno(tool_out())) == 1; }

} // namespace lumafex_tool

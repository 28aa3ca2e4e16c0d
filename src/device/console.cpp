// SPDX-License-Identifier: LGPL-2.1-or-later
#include "console.h"

#include <cstdarg>
#include <cstdio>

namespace lumafex::device {

void print_line(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::fflush(stdout);
}

} // namespace lumafex::device

// SPDX-License-Identifier: LGPL-2.1-or-later
// Numbers the device and the library give as text (file sizes, link
// counts, times, properties).
#ifndef LUMAFEX_TOOL_WHOLE_NUMBER_H
#define LUMAFEX_TOOL_WHOLE_NUMBER_H

#include <errno.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace lumafex_tool {

// The whole of `text` as a decimal integer; nullopt when it is empty, holds
// anything else or is out of range.
inline std::optional<long long> whole_number(const std::string &text) {
  if (text.empty())
    return std::nullopt;
  errno = 0;
  char *end = nullptr;
  long long value = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0')
    return std::nullopt;
  return value;
}

} // namespace lumafex_tool

#endif

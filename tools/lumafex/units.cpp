// SPDX-License-Identifier: LGPL-2.1-or-later
#include "units.h"

#include <math.h>
#include <stdio.h>

namespace lumafex_tool {

std::string format_bytes(long long bytes) {
  if (bytes < 0)
    return "?";
  if (bytes < 1024)
    return std::to_string(bytes) + " B";
  static const char *const kUnits[] = {"KiB", "MiB", "GiB",
                                       "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // 1023.96 KiB would print as "1024.0 KiB": move up before rounding does.
  while (value >= 1023.95 && unit + 1 < sizeof kUnits / sizeof *kUnits) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string format_rate(long long bytes, double seconds) {
  if (!(seconds > 0.0) || bytes < 0)
    return "-";
  double per_second = static_cast<double>(bytes) / seconds;
  if (per_second >= 9.2e18)
    return "-";
  return format_bytes(static_cast<long long>(per_second)) + "/s";
}

std::string format_duration(double seconds) {
  // Beyond 100 hours an estimate says nothing useful.
  if (!(seconds >= 0.0) || seconds >= 360000.0)
    return "--:--";
  long long whole = static_cast<long long>(llround(seconds));
  long long hours = whole / 3600;
  long long minutes = whole / 60 % 60;
  long long secs = whole % 60;
  char text[32];
  if (hours > 0)
    snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, secs);
  else
    snprintf(text, sizeof text, "%lld:%02lld", minutes, secs);
  return text;
}

std::string format_seconds(double seconds) {
  if (!(seconds >= 0.0))
    return "?";
  char text[32];
  if (seconds < 9.995)
    snprintf(text, sizeof text, "%.2f s", seconds);
  else if (seconds < 59.95)
    snprintf(text, sizeof text, "%.1f s", seconds);
  else
    return format_duration(seconds);
  return text;
}

std::string group_digits(long long value) {
  std::string digits = std::to_string(value);
  size_t first = (digits[0] == '-') ? 1 : 0;
  std::string grouped;
  size_t count = digits.size() - first;
  grouped.append(digits, 0, first);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && (count - i) % 3 == 0)
      grouped += ',';
    grouped += digits[first + i];
  }
  return grouped;
}

} // namespace lumafex_tool

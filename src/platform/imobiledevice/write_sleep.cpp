// SPDX-License-Identifier: LGPL-2.1-or-later
#include "write_sleep.h"

#include <algorithm>

namespace lumafex::imobiledevice {
namespace {

constexpr double kLongestWriteSleepSeconds = 0.05;
constexpr double kShortestWriteSleepSeconds = 0.001;

} // namespace

double write_sleep_seconds(const WritesPastWindow &writes) {
  const double rate = writes.bytes_per_second;
  const double window = static_cast<double>(writes.window);
  const double round_trip_bytes = rate * writes.round_trip_seconds;
  if (rate <= 0 || window <= round_trip_bytes)
    return 0;
  const double beyond = static_cast<double>(writes.before_newest) - window;
  const double room = (window - round_trip_bytes) / 2;
  if (static_cast<double>(writes.oldest_bytes) >= beyond + room)
    return 0;
  const double seconds =
      std::min((beyond + room) / rate, kLongestWriteSleepSeconds);
  return seconds >= kShortestWriteSleepSeconds ? seconds : 0;
}

} // namespace lumafex::imobiledevice

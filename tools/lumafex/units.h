// SPDX-License-Identifier: LGPL-2.1-or-later
// Sizes, rates and durations as people read them.
#ifndef LUMAFEX_TOOL_UNITS_H
#define LUMAFEX_TOOL_UNITS_H

#include <string>

namespace lumafex_tool {

// "0 B", "512 B", "1.5 KiB", "12.3 MiB", "2.0 GiB": binary units, one
// decimal from KiB up. Negative counts (unknown) give "?".
std::string format_bytes(long long bytes);

// "3.2 MiB/s" for `bytes` moved in `seconds`; "-" when no time has passed.
std::string format_rate(long long bytes, double seconds);

// "0:07", "12:34", "1:02:03"; "--:--" for a negative or absurd duration.
std::string format_duration(double seconds);

// A measured time: "0.42 s", "12.3 s", then as format_duration from a
// minute on.
std::string format_seconds(double seconds);

// "1,234,567": digits grouped by thousands, as in du-style summaries.
std::string group_digits(long long value);

} // namespace lumafex_tool

#endif

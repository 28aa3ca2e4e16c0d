// SPDX-License-Identifier: LGPL-2.1-or-later
#include "local_times.h"

#include <string.h>

#include "device_listing.h"
#include "units.h"

namespace lumafex_tool {

void LocalTimesNotKept::note(const std::string &device_path, int why) {
  if (count++ == 0) {
    first = device_path;
    error = why;
  }
}

std::string local_times_words(const LocalTimesNotKept &times) {
  const std::string why = strerror(times.error);
  if (times.count == 1)
    return "the local copy of " + shown_name(times.first) +
           " could not keep the device's modification time (" + why + ")";
  return "the local copies of " + group_digits(times.count) +
         " entries could not keep the device's modification time (the "
         "first, " +
         shown_name(times.first) + ": " + why + ")";
}

} // namespace lumafex_tool

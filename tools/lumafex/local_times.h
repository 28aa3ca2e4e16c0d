// SPDX-License-Identifier: LGPL-2.1-or-later
// Local copies that could not keep the device's modification time: a file
// system may refuse to set one (a network share, a FAT stick and a time
// before 1980, ...). The copy stands; the user hears where its time is not
// the device's, since a sync tells files apart by it.
#ifndef LUMAFEX_TOOL_LOCAL_TIMES_H
#define LUMAFEX_TOOL_LOCAL_TIMES_H

#include <string>

namespace lumafex_tool {

struct LocalTimesNotKept {
  long long count = 0;
  std::string first; // the device path of the first
  int error = 0;     // its errno

  void note(const std::string &device_path, int why);
};

// "the local copy of /DCIM/a.jpg could not keep the device's modification
// time (Operation not permitted)", or for several the count and the first.
std::string local_times_words(const LocalTimesNotKept &times);

} // namespace lumafex_tool

#endif

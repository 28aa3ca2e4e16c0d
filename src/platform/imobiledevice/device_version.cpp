// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading a device's ProductVersion.
#include "device_version.h"

#include <stdio.h>

namespace lumafex::imobiledevice {

int parse_version(const char *text) {
  int major = 0, minor = 0, patch = 0;
  if (text == nullptr || sscanf(text, "%d.%d.%d", &major, &minor, &patch) < 2)
    return 0;
  return version_code(major, minor, patch);
}

} // namespace lumafex::imobiledevice

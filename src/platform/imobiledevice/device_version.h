// SPDX-License-Identifier: LGPL-2.1-or-later
// iOS versions as libimobiledevice encodes them:
// (major << 16) | (minor << 8) | patch, 0 while unknown.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_DEVICE_VERSION_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_DEVICE_VERSION_H

namespace lumafex::imobiledevice {

constexpr int version_code(int major, int minor, int patch) {
  return ((major & 0xff) << 16) | ((minor & 0xff) << 8) | (patch & 0xff);
}

// iOS 11 removed ValidatePair and answers it with an error; since iOS 7 a
// session started with the pair record's HostID is the validation.
constexpr int kLastVersionWithValidatePair = version_code(7, 0, 0) - 1;

// "15.4.1" → version_code(15, 4, 1), "8.0" → version_code(8, 0, 0); 0 when
// it cannot be read (null, no minor number).
int parse_version(const char *text);

} // namespace lumafex::imobiledevice

#endif

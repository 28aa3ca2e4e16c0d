// SPDX-License-Identifier: LGPL-2.1-or-later
// Removing and creating device paths: one request each, the path passed as
// given (no trimming, no missing parents made) and the status returned as
// the device gave it.
#include "Lumafex.h"
#include "MobileDevice.h"

namespace {
constexpr int kBadArgument = -1;
}

extern "C" int AFCDeleteFile(void *connection, const char *path) {
  if (connection == nullptr || path == nullptr)
    return kBadArgument;
  return AFCRemovePath(static_cast<AFCConnectionRef>(connection), path);
}

int AFCMkdir(void *connection, char const *path) {
  if (connection == nullptr || path == nullptr)
    return kBadArgument;
  return AFCDirectoryCreate(static_cast<AFCConnectionRef>(connection), path);
}

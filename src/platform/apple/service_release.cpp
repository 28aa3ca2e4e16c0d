// SPDX-License-Identifier: LGPL-2.1-or-later
// The releases MobileDevice leaves to its caller, on macOS.
#include <unistd.h>

#include "MobileDevice.h"

extern "C" void AMDServiceConnectionInvalidate(AMDServiceConnectionRef);

extern "C" void PlatformServiceHandleClose(int handle) {
  if (handle > 0)
    close(handle);
}

extern "C" void
PlatformServiceConnectionRelease(AMDServiceConnectionRef connection) {
  if (connection == nullptr)
    return;
  AMDServiceConnectionInvalidate(connection);
  CFRelease(connection);
}

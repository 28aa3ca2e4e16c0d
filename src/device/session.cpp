// SPDX-License-Identifier: LGPL-2.1-or-later
// Bringing a normal-mode device up: connection, pairing, validation,
// session, and a probe for a passcode lock.
#include "Lumafex.h"

#include "CoreFoundation.h"
#include "MobileDevice.h"
#include "console.h"
#include "device_lock.h"
#include "session.h"

using lumafex::device::print_line;

namespace {

int bring_up_steps(AMDeviceRef device) {
  // A device that takes a session straight away needs nothing else.
  if (AMDeviceStartSession(device) == 0)
    return 0;

  // Start from a clean slate: whatever half-open state the device was in.
  AMDeviceStopSession(device);
  AMDeviceDisconnect(device);

  int32_t status = AMDeviceConnect(device);
  print_line("[RET]AMDeviceConnect() = %d\n", status);
  if (status != 0)
    return -1;

  int32_t paired = AMDeviceIsPaired(device);
  print_line("[RET]AMDeviceIsPaired() = %d\n", paired);
  if (paired == 0) {
    // Even a successful pairing ends this call; the next call finds the
    // device paired and completes the bring-up.
    status = AMDevicePair(device);
    return status == kAMDPasswordProtectedError ? -2 : -1;
  }

  status = AMDeviceValidatePairing(device);
  print_line("[RET]AMDeviceValidatePairing() = %d\n", status);
  if (status != 0)
    return -1;

  status = AMDeviceStartSession(device);
  print_line("[RET]AMDeviceStartSession() = %d\n", status);
  if (status != 0)
    return -1;

  // A locked device accepts a session but refuses services; starting one is
  // the only way to find out. Any other refusal is not ours to report here.
  int handle = 0;
  status =
      AMDeviceStartService(device, CFSTR("com.apple.afc"), &handle, nullptr);
  if (status == kAMDPasswordProtectedError) {
    print_line("[RET] AMDPasswordProtectdError:%d\n", status);
    return -3;
  }
  if (status == 0)
    PlatformServiceHandleClose(handle);
  return 0;
}

} // namespace

int lumafex::device::bring_up(AMDeviceRef device) noexcept {
  try {
    return bring_up_steps(device);
  } catch (...) {
    return -1;
  }
}

extern "C" int IOSConnect(void *device) {
  lumafex::device::DeviceOperation operation(device);
  return lumafex::device::bring_up(static_cast<AMDeviceRef>(device));
}

// Only reads how the device is attached, which no other operation changes:
// it takes no lock and never waits for one.
extern "C" int IsWiFiConnect(void *device) {
  constexpr int32_t kInterfaceWiFi = 2;
  try {
    return AMDeviceGetInterfaceType(static_cast<AMDeviceRef>(device)) ==
                   kInterfaceWiFi
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

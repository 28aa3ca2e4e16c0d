// SPDX-License-Identifier: LGPL-2.1-or-later
// Opening and closing the AFC connections every file operation runs over:
// one to the device's file service, one to its crash-report copy service.
#include <cstdint>

#include "CoreFoundation.h"
#include "Lumafex.h"
#include "MobileDevice.h"
#include "crash_report_mover.h"
#include "device/console.h"
#include "device/device_lock.h"

namespace {

// A status as "%p" shows it in the lines below: the 32-bit pattern it is
// (0xe8000084), not sign-extended to a 64-bit pointer value.
void *as_pattern(int32_t status) {
  return reinterpret_cast<void *>(
      static_cast<uintptr_t>(static_cast<uint32_t>(status)));
}

void store_status(int *out, int32_t status) {
  if (out != nullptr)
    *out = status;
}

// Opens the AFC connection on a started service. The AFC connection takes
// the service connection over; if none is opened, the service connection is
// released here, since the caller never sees it.
AFCConnectionRef open_afc_on(AMDServiceConnectionRef service, int *status_out) {
  const int socket = AMDServiceConnectionGetSocket(service);
  // AFC here speaks in the clear; an encrypted service cannot be used.
  if (AMDServiceConnectionGetSecureIOContext(service) != nullptr) {
    PlatformServiceConnectionRelease(service);
    return nullptr;
  }
  AFCConnectionRef connection = nullptr;
  const int32_t status = AFCConnectionOpen(socket, 0, &connection);
  if (status != 0) {
    store_status(status_out, status);
    PlatformServiceConnectionRelease(service);
    return nullptr;
  }
  return connection;
}

} // namespace

extern "C" void *CRASHCreateManager(void *device, int *status_out) {
  if (device == nullptr)
    return nullptr;
  auto dev = static_cast<AMDeviceRef>(device);
  // Connect, session and service start without another operation on the
  // device in between (device_lock.h).
  lumafex::device::DeviceOperation operation(device);

  int32_t status = AMDeviceConnect(dev);
  if (status != 0) {
    lumafex::device::print_line("AMDeviceConnect ret=%p\n", as_pattern(status));
    return nullptr;
  }
  // The service may still start without a session; try it anyway. The
  // session stays open for as long as the device is attached.
  status = AMDeviceStartSession(dev);
  const bool had_session = status == 0;
  if (!had_session)
    lumafex::device::print_line("Start session unexpected error:%p\n",
                                as_pattern(status));

  // New reports reach the copy service's tree only when the mover has run.
  // A mover that says "ping" and closes at once can close before usbmuxd
  // has told us the connection is open: the daemon then drops its answer,
  // the connect fails and the device's connection is given up as if the
  // device had stopped answering. The mover has run all the same, so after
  // a failed start the copy service is asked for on a connection of its
  // own (both calls do nothing on a device still connected).
  if (!lumafex::filemanager::run_crash_report_mover(dev) &&
      AMDeviceConnect(dev) == 0 && had_session)
    AMDeviceStartSession(dev);

  AMDServiceConnectionRef service = nullptr;
  status = AMDeviceSecureStartService(
      dev, CFSTR("com.apple.crashreportcopymobile"), nullptr, &service);
  if (status != 0) {
    store_status(status_out, status);
    return nullptr;
  }
  return open_afc_on(service, status_out);
}

extern "C" void *AFCCreateManager(void *device, int *status_out) {
  if (device == nullptr)
    return nullptr;
  auto dev = static_cast<AMDeviceRef>(device);
  lumafex::device::DeviceOperation operation(device);

  // Connection and session are attempted blindly: a device that refuses
  // them refuses the service start too, and that status is the one the host
  // gets.
  AMDeviceConnect(dev);
  AMDeviceStartSession(dev);
  AMDServiceConnectionRef service = nullptr;
  const int32_t status = AMDeviceSecureStartService(dev, CFSTR("com.apple.afc"),
                                                    nullptr, &service);
  // The session is needed only to start the service.
  AMDeviceStopSession(dev);
  if (status != 0) {
    store_status(status_out, status);
    return nullptr;
  }
  return open_afc_on(service, status_out);
}

extern "C" void AFCDeleteManager(void *connection) {
  if (connection == nullptr)
    return;
  AFCConnectionClose(static_cast<AFCConnectionRef>(connection));
}

// SPDX-License-Identifier: LGPL-2.1-or-later
// The statuses this back end returns, and the one place where the errors of
// libimobiledevice, libusbmuxd and libirecovery become them.
//
// Every status is a 32-bit integer. The table is stable: a number, once
// given a meaning, keeps it.
//
//   0                    success
//   1 ... 33             an AFC request failed; the number is the device's
//                        own AFC status (8 object not found, 9 is a
//                        directory, 10 permission denied, ...) or one that
//                        libimobiledevice's AFC client adds (30 the
//                        connection failed or timed out, 31 out of memory,
//                        32 short data, 33 directory not empty)
//   0xe800001a           the device is locked with a passcode (lockdown
//                        "PasswordProtected"); only pairing and service
//                        starts report it
//   0xe801nnnn           any other lockdown error -n (lockdownd_error_t):
//                        0xe8010015 unknown host ID (-21), 0xe8010013
//                        waiting for the user to trust this computer (-19),
//                        0xe8010012 the user refused (-18), 0xe801001b no
//                        such service (-27), 0xe8010007 no answer in time
//                        (-7), 0xe8010008 the device could not be reached
//                        (-8), 0xe8010100 unknown error (-256), ...
//   0xe802nnnn           a device connection error -n (idevice_error_t):
//                        0xe8020003 the device is no longer there (-3),
//                        0xe8020006 TLS failed (-6), 0xe8020007 timed out
//                        (-7), ...
//   0xe803nnnn           a recovery-mode (libirecovery) error -n:
//                        0xe8030001 no such device (-1), 0xe80300ff
//                        unknown error (-255), ...
//   0xe804nnnn           conditions of the back end itself (see below)
//   0xe805nnnn           a request to usbmuxd failed with errno n
//                        (0xe805006f: connection refused, usbmuxd is not
//                        running)
//   0xe806nnnn           a service connection error -n (service_error_t):
//                        0xe8060003 the service's port could not be
//                        connected (-3), 0xe8060004 TLS failed (-4), ...
//
// No call waits for ever on a device that stops answering or vanishes: see
// io_guard.h for the timeouts.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_STATUS_MAP_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_STATUS_MAP_H

#include <stdint.h>

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/service.h>
#include <libirecovery.h>

namespace lumafex::imobiledevice {

constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusPasswordProtected = static_cast<int32_t>(0xe800001a);

// The back end's own conditions.
// A null or unknown reference, handle or argument.
constexpr int32_t kStatusInvalidArgument = static_cast<int32_t>(0xe8040001);
// The device has detached since it was reported; it may attach again.
constexpr int32_t kStatusDeviceDetached = static_cast<int32_t>(0xe8040002);
// The operation needs AMDeviceConnect first.
constexpr int32_t kStatusNotConnected = static_cast<int32_t>(0xe8040003);
// The operation needs a session (AMDeviceStartSession) first.
constexpr int32_t kStatusNoSession = static_cast<int32_t>(0xe8040004);
// This computer holds no usable pair record for the device.
constexpr int32_t kStatusNotPaired = static_cast<int32_t>(0xe8040005);
// Memory ran out.
constexpr int32_t kStatusOutOfMemory = static_cast<int32_t>(0xe8040006);

int32_t status_from_lockdown(lockdownd_error_t error);
int32_t status_from_idevice(idevice_error_t error);
int32_t status_from_irecv(irecv_error_t error);
int32_t status_from_service(service_error_t error);
int32_t status_from_afc(afc_error_t error);
// `result` as libusbmuxd returns it: 0 or a negative errno value.
int32_t status_from_usbmuxd(int result);

} // namespace lumafex::imobiledevice

#endif

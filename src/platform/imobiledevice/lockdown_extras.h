// SPDX-License-Identifier: LGPL-2.1-or-later
// Lockdown requests beyond the platform interface, for the lumafex tool
// (tool_extras.h): a value of any kind in any domain, and unpairing. Each
// runs on the device's open lockdown connection within kIoTimeoutSeconds,
// as the platform's own requests do.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_LOCKDOWN_EXTRAS_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_LOCKDOWN_EXTRAS_H

#include <stdint.h>

#include <plist/plist.h>

#include "MobileDevice.h"

namespace lumafex::imobiledevice {

// The value of `key` in `domain` (null: the default domain; a null key:
// every value of the domain, as a dictionary), as the device sent it,
// arrays and dictionaries included. The device must be connected
// (AMDeviceConnect); most values need a session. The caller frees *value
// with plist_free; it is null unless the status is 0.
int32_t copy_lockdown_value(AMDeviceRef device, const char *domain,
                            const char *key, plist_t *value);

// Sets `key` of `domain` (null: the default domain) to `value`, which
// stays the caller's. Most keys need a session.
int32_t set_lockdown_value(AMDeviceRef device, const char *domain,
                           const char *key, plist_t value);

// Asks the device to forget this computer's pairing. On success
// libimobiledevice also removes this computer's pair record for it. The
// device must be connected.
int32_t unpair_lockdown(AMDeviceRef device);

// Asks the device in its open session to start `service` with the escrow
// bag of this computer's pair record. A phone with a passcode refuses this
// with MissingValue before its first unlock since it restarted, when the
// bag cannot unlock its keys yet; a phone whose screen is merely locked
// starts it, and the service it started is connected to and closed at
// once, so that the phone is not left waiting for a client that never
// comes. The result is the start's.
int32_t start_service_with_escrow_bag(AMDeviceRef device, const char *service);

} // namespace lumafex::imobiledevice

#endif

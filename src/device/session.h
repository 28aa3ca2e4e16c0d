// SPDX-License-Identifier: LGPL-2.1-or-later
// The bring-up behind IOSConnect, for the operations that include it.
#ifndef LUMAFEX_DEVICE_SESSION_H
#define LUMAFEX_DEVICE_SESSION_H

#include "MobileDevice.h"

namespace lumafex::device {

// IOSConnect's steps and result, without taking the device's lock: the
// caller holds it already (device_lock.h).
int bring_up(AMDeviceRef device) noexcept;

} // namespace lumafex::device

#endif

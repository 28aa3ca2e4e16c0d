// SPDX-License-Identifier: LGPL-2.1-or-later
// One exported operation on a device at a time.
//
// The operations on a normal-mode device are sequences of platform calls
// (connect, session, service, stop, disconnect) on state the device keeps
// between them. Hosts use worker threads, and one thread's GetDeviceInfo,
// which ends with stopping the session and disconnecting, would otherwise
// pull the connection from under another thread between its connect and
// its service start. So each such exported operation holds its device's
// lock from start to end: operations on one device follow one another,
// operations on different devices still run in parallel.
#ifndef LUMAFEX_DEVICE_DEVICE_LOCK_H
#define LUMAFEX_DEVICE_DEVICE_LOCK_H

#include <mutex>

namespace lumafex::device {

// Holds the lock of `device` (a normal-mode or recovery reference, compared
// by address) for as long as it lives; never throws. Not re-entrant: an
// operation that holds it calls the unlocked forms of the others.
class DeviceOperation {
public:
  explicit DeviceOperation(const void *device) noexcept;
  DeviceOperation(const DeviceOperation &) = delete;
  DeviceOperation &operator=(const DeviceOperation &) = delete;

private:
  std::lock_guard<std::mutex> lock_;
};

} // namespace lumafex::device

#endif

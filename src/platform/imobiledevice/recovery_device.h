// SPDX-License-Identifier: LGPL-2.1-or-later
// Devices in recovery or DFU mode, which libirecovery sees on USB. As with
// normal-mode devices, each object (one per device and mode) is kept for
// the life of the process and handed out again when the device returns.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_RECOVERY_DEVICE_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_RECOVERY_DEVICE_H

#include <stdint.h>

#include <atomic>
#include <string>

#include "MobileDevice.h"

namespace lumafex::imobiledevice {

enum class RestoreMode { recovery, dfu };

} // namespace lumafex::imobiledevice

struct am_recovery_device {
  am_recovery_device(std::string device_identity,
                     lumafex::imobiledevice::RestoreMode device_mode,
                     unsigned long long device_ecid)
      : identity(std::move(device_identity)), mode(device_mode),
        ecid(device_ecid) {}

  // The ECID, or the USB serial text of a device whose ECID is unknown.
  const std::string identity;
  const lumafex::imobiledevice::RestoreMode mode;
  const unsigned long long ecid;
  // From the device's USB serial text; they do not change.
  std::atomic<uint32_t> chip_id{0};
  std::atomic<uint32_t> board_id{0};
  std::atomic<bool> attached{false};
};

namespace lumafex::imobiledevice {

// The object for a device that has just attached in `mode`, marked
// attached. Throws std::bad_alloc when memory runs out.
am_recovery_device *note_recovery_attached(const std::string &identity,
                                           RestoreMode mode,
                                           unsigned long long ecid,
                                           uint32_t chip_id, uint32_t board_id);

// The object that last attached with that identity, marked detached; null
// when none did. Every subscription hears a removal, and each gets the same
// object.
am_recovery_device *note_recovery_detached(const std::string &identity);

} // namespace lumafex::imobiledevice

#endif

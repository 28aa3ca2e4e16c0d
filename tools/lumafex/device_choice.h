// Picks the device a command works on, as the Linux device tools do: -u
// names it by UDID, -n prefers a Wi-Fi attachment, and without either the
// first device attached over USB is taken.
#ifndef LUMAFEX_TOOL_DEVICE_CHOICE_H
#define LUMAFEX_TOOL_DEVICE_CHOICE_H

#include <chrono>
#include <map>
#include <string>

#include "command_line.h"
#include "device_watcher.h"

namespace lumafex_tool {

// usbmuxd reports the devices attached already soon after a listener
// subscribes; a wait shorter than this could miss them, so no wait for a
// device is shorter (-w 0 means: take only what is attached now).
constexpr std::chrono::milliseconds kAttachedReportTime(1000);

// UDIDs of normal-mode device references, read once each: a reference
// stays the same for the life of the process.
class UdidCache {
public:
  // The device's UniqueDeviceID, or "" when it gives none.
  const std::string &udid_of(void *device);
  // Only what was read before, for a device that may be gone: "" if none.
  std::string cached(void *device) const;

private:
  std::map<void *, std::string> known_;
};

struct ChosenDevice {
  void *device = nullptr;
  bool wifi = false;
};

// The normal-mode device the options select, waiting for it to attach up to
// `wait`. Throws ToolFailure when none does, naming the devices attached
// when a UDID was asked for, or saying that usbmuxd cannot be reached. A
// UDID that none of the attached devices has fails once they are known,
// unless -w asked to wait.
ChosenDevice choose_device(DeviceWatcher &watcher, UdidCache &udids,
                           const GlobalOptions &options,
                           std::chrono::milliseconds wait);

// The first recovery-mode device to attach within `wait`, or a ToolFailure.
DeviceRecord choose_recovery_device(DeviceWatcher &watcher,
                                    std::chrono::milliseconds wait);

} // namespace lumafex_tool

#endif

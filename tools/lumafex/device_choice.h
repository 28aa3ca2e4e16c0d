// SPDX-License-Identifier: LGPL-2.1-or-later
// Picks the device a command works on: -u names it (a normal-mode device
// by its UDID in any case or its ECID, a recovery- or DFU-mode one by its
// ECID), -n prefers a
// Wi-Fi attachment, and without -u the one device attached is taken. With
// several attached and no -u, the command fails, listing them: taking one
// of them silently could change the wrong phone.
#ifndef LUMAFEX_TOOL_DEVICE_CHOICE_H
#define LUMAFEX_TOOL_DEVICE_CHOICE_H

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "command_line.h"
#include "device_watcher.h"

namespace lumafex_tool {

// usbmuxd reports the devices attached already soon after a listener
// subscribes; a wait shorter than this could miss them, so no wait for a
// device is shorter (-w 0 means: take only what is attached now).
constexpr std::chrono::milliseconds kAttachedReportTime(1000);

// UDIDs of normal-mode device references, as the device attached with, and
// their ECIDs, as the devices tell them.
class UdidCache {
public:
  // The device's UDID, or "" when it has none.
  const std::string &udid_of(void *device);
  // The same, for a device that may be gone.
  std::string cached(void *device) { return udid_of(device); }
  // The device's ECID (its UniqueChipID, which it tells any computer), 0
  // when it gives none. Asks the device the first time.
  unsigned long long ecid_of(void *device);

private:
  std::map<void *, std::string> known_;
  std::map<void *, unsigned long long> ecids_;
};

// The modes a command works on.
enum class Modes {
  normal,  // most commands
  restore, // recovery exit: recovery mode
  any,     // info: normal, recovery or DFU mode
};

struct ChosenDevice {
  void *device = nullptr;
  DeviceMode mode = DeviceMode::normal;
  bool wifi = false;
  std::string product_type; // recovery and DFU mode, when known
};

// The device the options select, waiting for it to attach up to `wait`.
// Throws ToolFailure when none does, naming the devices attached when a
// UDID or ECID was asked for, or saying that usbmuxd cannot be reached; and
// when several are attached and none was named. A UDID that none of the
// attached devices has fails once they are known, unless -w asked to wait.
ChosenDevice choose_device(DeviceWatcher &watcher, UdidCache &udids,
                           const GlobalOptions &options,
                           std::chrono::milliseconds wait, Modes modes);

// "0x0000001122334455": an ECID as people see it in recovery mode.
std::string ecid_text(unsigned long long ecid);

// True when `text` names `ecid`: in hexadecimal with "0x", in decimal, or
// in hexadecimal without "0x" when it holds a letter.
bool names_ecid(const std::string &text, unsigned long long ecid);

// True when `text` can name an ECID at all (a number of 64 bits, as
// names_ecid reads it): a UDID, 40 or 24 hex digits and a dash, cannot.
bool could_be_ecid(const std::string &text);

// True when two UDIDs are the same, in whatever case each is written.
bool same_udid(const std::string &a, const std::string &b);

} // namespace lumafex_tool

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_choice.h"

#include <errno.h>
#include <stdio.h>
#include <ctype.h>
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <vector>

#include "device_info.h"
#include "interrupts.h"
#include "tool_extras.h"
#include "tool_failure.h"
#include "usbmuxd_reach.h"

namespace lumafex_tool {
namespace {

namespace extras = lumafex::tool_extras;

// A second-best match, or the only device seen, is taken only once the
// devices attached already are known, in case another is on its way.
constexpr std::chrono::milliseconds kSettleTime = kAttachedReportTime;

// Rounds to tenths and leaves out a zero: 5000 ms gives "5 s", 1500 ms "1.5 s" and 1960 ms "2 s".
std::string seconds_text(std::chrono::milliseconds wait) {
  long long tenths = (wait.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0)
    text += "." + std::to_string(tenths % 10);
  return text + " s";
}

void throw_if_interrupted() {
  if (interrupted())
    throw ToolFailure("interrupted while waiting for a device");
}

bool accepts(Modes modes, DeviceMode mode) {
  switch (modes) {
  case Modes::normal:
    return mode == DeviceMode::normal;
  case Modes::restore:
    return mode == DeviceMode::recovery;
  case Modes::any:
    return true;
  }
  return false;
}

// "UDID (USB)", "ECID 0x… (recovery, iPhone9,1)".
std::string label(const DeviceRecord &record, UdidCache &udids) {
  if (record.mode == DeviceMode::normal) {
    const std::string &udid = udids.udid_of(record.device);
    return (udid.empty() ? "(UDID unknown)" : udid) +
           (record.wifi ? " (Wi-Fi)" : " (USB)");
  }
  extras::RestoreDevice restore = extras::restore_device(record.device);
  std::string text =
      restore.ecid != 0 ? "ECID " + ecid_text(restore.ecid) : restore.identity;
  text += std::string(" (") + mode_name(record.mode);
  if (!record.product_type.empty())
    text += ", " + record.product_type;
  return text + ")";
}

bool matches(const DeviceRecord &record, UdidCache &udids,
             const std::string &wanted) {
  if (record.mode == DeviceMode::normal) {
    if (same_udid(udids.udid_of(record.device), wanted))
      return true;
    // Asking the device for its ECID costs a connection: only for a name
    // that can be one.
    if (!could_be_ecid(wanted))
      return false;
    unsigned long long ecid = udids.ecid_of(record.device);
    return ecid != 0 && names_ecid(wanted, ecid);
  }
  extras::RestoreDevice restore = extras::restore_device(record.device);
  return (restore.ecid != 0 && names_ecid(wanted, restore.ecid)) ||
         same_udid(restore.identity, wanted);
}

std::string joined(const std::vector<std::string> &texts) {
  std::string text;
  for (const std::string &one : texts)
    text += (text.empty() ? "" : ", ") + one;
  return text;
}

// Without -u, the devices that could be meant besides `chosen`: other
// normal-mode devices as usbmuxd lists them this moment (its list is whole
// at once, where the events arrive one by one), and recovery- and DFU-mode
// devices seen so far.
std::vector<std::string> devices_meant(const std::vector<DeviceRecord> &seen,
                                       UdidCache &udids,
                                       const GlobalOptions &options,
                                       Modes modes) {
  std::vector<std::string> meant;
  std::set<std::string> normal_udids;
  if (modes != Modes::restore) {
    std::vector<extras::AttachedDevice> listed;
    if (extras::usbmuxd_devices(&listed) == 0) {
      for (const extras::AttachedDevice &device : listed)
        if (!device.wifi || options.prefer_network)
          normal_udids.insert(device.udid);
    }
    for (const DeviceRecord &record : seen)
      if (record.mode == DeviceMode::normal &&
          (!record.wifi || options.prefer_network))
        normal_udids.insert(udids.udid_of(record.device));
    for (const std::string &udid : normal_udids)
      meant.push_back(udid);
  }
  std::vector<std::string> restore;
  for (const DeviceRecord &record : seen)
    if (record.mode != DeviceMode::normal && accepts(modes, record.mode))
      restore.push_back(label(record, udids));
  // In an order that does not depend on which was heard first.
  std::sort(restore.begin(), restore.end());
  meant.insert(meant.end(), restore.begin(), restore.end());
  return meant;
}

// The ECID `text` names: in hexadecimal with "0x", in decimal, or in
// hexadecimal without "0x" when it holds a letter; nullopt when it is no
// number of 64 bits (a UDID, say).
std::optional<unsigned long long> ecid_named(const std::string &text) {
  auto parse = [](const std::string &digits,
                  int base) -> std::optional<unsigned long long> {
    if (digits.empty())
      return std::nullopt;
    errno = 0;
    char *end = nullptr;
    unsigned long long value = strtoull(digits.c_str(), &end, base);
    if (errno != 0 || *end != '\0')
      return std::nullopt;
    return value;
  };
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return text.find_first_not_of("0123456789abcdefABCDEF", 2) ==
                   std::string::npos
               ? parse(text.substr(2), 16)
               : std::nullopt;
  if (text.find_first_not_of("0123456789") == std::string::npos)
    return parse(text, 10);
  if (text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
    return parse(text, 16);
  return std::nullopt;
}

} // namespace

const std::string &UdidCache::udid_of(void *device) {
  auto found = known_.find(device);
  if (found != known_.end())
    return found->second;
  return known_[device] = extras::device_udid(device);
}

unsigned long long UdidCache::ecid_of(void *device) {
  auto found = ecids_.find(device);
  if (found != ecids_.end())
    return found->second;
  unsigned long long ecid = 0;
  if (std::optional<std::string> text =
          read_device_value(device, "UniqueChipID")) {
    char *end = nullptr;
    errno = 0;
    unsigned long long value = strtoull(text->c_str(), &end, 10);
    if (!text->empty() && *end == '\0' && errno == 0)
      ecid = value;
  }
  return ecids_[device] = ecid;
}

bool could_be_ecid(const std::string &text) {
  return ecid_named(text).has_value();
}

bool same_udid(const std::string &a, const std::string &b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return tolower(static_cast<unsigned char>(x)) ==
                  tolower(static_cast<unsigned char>(y));
         });
}

std::string ecid_text(unsigned long long ecid) {
  char text[24];
  snprintf(text, sizeof text, "0x%016llx", ecid);
  return text;
}

bool names_ecid(const std::string &text, unsigned long long ecid) {
  return ecid_named(text) == ecid;
}

ChosenDevice choose_device(DeviceWatcher &watcher, UdidCache &udids,
                           const GlobalOptions &options,
                           std::chrono::milliseconds wait, Modes modes) {
  using Clock = DeviceWatcher::Clock;
  Clock::time_point deadline = watcher.started() + wait;
  Clock::time_point settled = watcher.started() + kSettleTime;
  const bool named = !options.udid.empty();
  // Without -w, a UDID nobody attached has is not waited for once the
  // devices attached already are known: it is most likely mistyped.
  bool wait_for_udid = options.wait_seconds >= 0;
  bool saw_other_link = false;
  std::vector<std::string> others;
  // With nothing answering at usbmuxd's socket no normal-mode device can
  // come, unless usbmuxd is about to start (as it does when a device is
  // plugged in): that is waited for only as long as -w asks.
  // A device in recovery or DFU mode needs no usbmuxd: those attached
  // already are known within the settling time.
  if (modes != Modes::restore && options.wait_seconds < 0) {
    if (std::optional<std::string> unreachable = usbmuxd_unreachable()) {
      if (modes == Modes::normal)
        throw ToolFailure(*unreachable);
      deadline = std::min(deadline, settled);
    }
  }
  while (true) {
    uint64_t seen = watcher.event_count();
    std::vector<DeviceRecord> attached = watcher.attached_devices();
    std::vector<DeviceRecord> best;
    std::vector<DeviceRecord> second_best;
    others.clear();
    for (const DeviceRecord &record : attached) {
      if (!accepts(modes, record.mode))
        continue;
      if (named && !matches(record, udids, options.udid)) {
        others.push_back(label(record, udids));
        continue;
      }
      if (record.mode == DeviceMode::normal &&
          record.wifi != options.prefer_network) {
        // Without -n a Wi-Fi attachment is not used at all, as elsewhere.
        if (options.prefer_network)
          second_best.push_back(record);
        else
          saw_other_link = true;
        continue;
      }
      best.push_back(record);
    }
    Clock::time_point now = Clock::now();
    bool known = now >= settled || now >= deadline;
    std::vector<DeviceRecord> &pick = !best.empty() ? best : second_best;
    // A restore-mode device has no list to ask for others, so it is taken
    // once the devices attached already are known.
    bool ready = !pick.empty() && (&pick == &best || known) &&
                 (named || pick.front().mode == DeviceMode::normal || known);
    if (ready) {
      const DeviceRecord &record = pick.front();
      if (!named) {
        std::vector<std::string> meant =
            devices_meant(attached, udids, options, modes);
        if (meant.size() > 1)
          throw ToolFailure(std::to_string(meant.size()) +
                            " devices are attached: " + joined(meant) +
                            "; choose one with -u (a UDID, or an ECID for a "
                            "device in recovery or DFU mode)");
      }
      return ChosenDevice{record.device, record.mode, record.wifi,
                          record.product_type};
    }
    throw_if_interrupted();
    if (now >= deadline ||
        (named && !others.empty() && !wait_for_udid && now >= settled))
      break;
    Clock::time_point until = deadline;
    // Look again once the devices attached already are known.
    if (!known)
      until = std::min(until, settled);
    watcher.wait_for_events(seen, until);
  }

  std::string message;
  if (named) {
    bool ecid = could_be_ecid(options.udid);
    message = "no device with " + std::string(ecid ? "ECID " : "UDID ") +
              options.udid + " is attached";
    // A device out of normal mode has no UDID to match.
    if (!ecid && modes == Modes::restore)
      message += " in recovery mode: a device in recovery mode is known by "
                 "its ECID (lumafex list shows it), not by its UDID";
    if (!others.empty()) {
      std::sort(others.begin(), others.end());
      throw ToolFailure(message + "; attached: " + joined(others));
    }
  } else if (modes == Modes::restore) {
    message = "no device in recovery mode attached";
  } else {
    message = options.prefer_network ? "no device attached"
                                     : "no device attached over USB";
  }
  message += " (waited " + seconds_text(wait) + ")";
  if (modes == Modes::restore)
    throw ToolFailure(message);
  if (saw_other_link && !options.prefer_network) {
    message += "; one is attached over Wi-Fi: add -n to use it";
  } else if (std::optional<std::string> unreachable = usbmuxd_unreachable()) {
    message = *unreachable;
  } else {
    message += "; is the device plugged in and unlocked?";
  }
  throw ToolFailure(message);
}

} // namespace lumafex_tool

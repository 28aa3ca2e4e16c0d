/*
 * Chooses a device by polling the watcher's list of attached devices: look, decide, then sleep
 * until something changes or a time limit is reached. Both choosers count their limits from when
 * the watcher started, so time spent before the call is part of the wait. Normal-mode devices can
 * be matched by UDID, which UdidCache reads from the device and keeps; recovery-mode devices are
 * taken in list order. When none fits in time, a ToolFailure explains what was seen instead.
 */
#include "device_choice.h"

#include "device_info.h"
#include "interrupts.h"
#include "tool_failure.h"
#include "usbmuxd_reach.h"

namespace lumafex_tool {
namespace {

// A second-best match is taken only once the devices attached already are
// known, in case the best one is still on its way.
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

} // namespace

const std::string &UdidCache::udid_of(void *device) {
  auto found = known_.find(device);
  // An empty entry does not count as found. A device that gave no UDID is asked again on the next
  // call, since it may answer later.
  if (found != known_.end() && !found->second.empty())
    return found->second;
  // The returned reference stays valid while other devices are added, because std::map does not
  // move its elements.
  std::string &udid = known_[device];
  udid = read_device_value(device, "UniqueDeviceID").value_or("");
  return udid;
}

std::string UdidCache::cached(void *device) const {
  auto found = known_.find(device);
  return found != known_.end() ? found->second : std::string();
}

ChosenDevice choose_device(DeviceWatcher &watcher, UdidCache &udids,
                           const GlobalOptions &options,
                           std::chrono::milliseconds wait) {
  using Clock = DeviceWatcher::Clock;
  Clock::time_point deadline = watcher.started() + wait;
  Clock::time_point settled = watcher.started() + kSettleTime;
  // Without -w, a UDID nobody attached has is not waited for once the
  // devices attached already are known: it is most likely mistyped.
  bool wait_for_udid = options.wait_seconds >= 0;
  uint64_t seen = 0;
  bool saw_other_link = false;
  std::vector<std::string> others;
  while (true) {
    // Taken before the list is read. An event arriving between the two then makes the count
    // differ, and the wait below does not sleep through it.
    seen = watcher.event_count();
    ChosenDevice second_best;
    // Rebuilt in each round, so the message names the devices of the last look. saw_other_link is
    // kept across rounds.
    others.clear();
    for (const DeviceRecord &record : watcher.attached_devices()) {
      if (record.mode != DeviceMode::normal)
        continue;
      if (!options.udid.empty()) {
        const std::string &udid = udids.udid_of(record.device);
        if (udid != options.udid) {
          others.push_back((udid.empty() ? "(UDID unknown)" : udid) +
                           (record.wifi ? " (Wi-Fi)" : " (USB)"));
          continue;
        }
      }
      // With -n a Wi-Fi attachment is the best match and USB the second best; without it only USB
      // matches. The best match is returned without waiting for the settle time.
      bool best = record.wifi == options.prefer_network;
      if (best)
        return ChosenDevice{record.device, record.wifi};
      // Without -n a Wi-Fi attachment is not used at all, as elsewhere.
      if (options.prefer_network && second_best.device == nullptr)
        second_best = ChosenDevice{record.device, record.wifi};
      else
        saw_other_link = true;
    }
    Clock::time_point now = Clock::now();
    // The deadline counts as well, for a wait shorter than the settle time.
    if (second_best.device != nullptr && (now >= settled || now >= deadline))
      return second_best;
    throw_if_interrupted();
    // With a wait of 5 s, no -w and only other UDIDs attached, this gives up after 1 s.
    if (now >= deadline ||
        (!others.empty() && !wait_for_udid && now >= settled))
      break;
    Clock::time_point until = deadline;
    // Look again once the devices attached already are known.
    if ((second_best.device != nullptr || !others.empty()) && now < settled)
      until = std::min(until, settled);
    watcher.wait_for_events(seen, until);
  }

  std::string message;
  if (!options.udid.empty()) {
    message = "no device with UDID " + options.udid + " is attached";
    // Leaves out the waiting time, since the loop may have ended before the full wait.
    if (!others.empty()) {
      message += "; attached: ";
      for (size_t i = 0; i < others.size(); ++i)
        message += (i > 0 ? ", " : "") + others[i];
      throw ToolFailure(message);
    }
  } else {
    message = options.prefer_network ? "no device attached"
                                     : "no device attached over USB";
  }
  message += " (waited " + seconds_text(wait) + ")";
  if (saw_other_link && !options.prefer_network) {
    message += "; one is attached over Wi-Fi: add -n to use it";
  } else if (std::optional<std::string> unreachable = usbmuxd_unreachable()) {
    // Replaces the whole message: without usbmuxd, what was or was not attached says nothing.
    message = *unreachable;
  } else {
    message += "; is the device plugged in and unlocked?";
  }
  throw ToolFailure(message);
}

DeviceRecord choose_recovery_device(DeviceWatcher &watcher,
                                    std::chrono::milliseconds wait) {
  using Clock = DeviceWatcher::Clock;
  Clock::time_point deadline = watcher.started() + wait;
  while (true) {
    uint64_t seen = watcher.event_count();
    // Looked through before the deadline is tested, so a device that is there already is found
    // even when the time is up.
    for (const DeviceRecord &record : watcher.attached_devices())
      if (record.mode == DeviceMode::recovery)
        return record;
    throw_if_interrupted();
    if (Clock::now() >= deadline)
      break;
    watcher.wait_for_events(seen, deadline);
  }
  throw ToolFailure("no device in recovery mode attached (waited " +
                    seconds_text(wait) + ")");
}

} // namespace lumafex_tool

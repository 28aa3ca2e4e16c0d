// SPDX-License-Identifier: LGPL-2.1-or-later
// Device discovery: device_connect on a thread of its own, every event
// recorded, and the run loop stopped again when the tool is done.
#ifndef LUMAFEX_TOOL_DEVICE_WATCHER_H
#define LUMAFEX_TOOL_DEVICE_WATCHER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LumafexRunLoop.h"

namespace lumafex_tool {

enum class DeviceMode { normal, recovery, dfu };

const char *mode_name(DeviceMode mode); // "normal", "recovery", "DFU"

struct WatchedEvent {
  int code = 0; // EVENT_DEVICE_CONNECT ... EVENT_RECOVERY_DISCONNECT
  void *device = nullptr;
  std::chrono::system_clock::time_point when;
  DeviceMode mode = DeviceMode::normal;
  bool wifi = false;        // normal mode: attached over the network
  std::string product_type; // recovery and DFU mode, when known
};

// What is known of one device reference.
struct DeviceRecord {
  void *device = nullptr;
  DeviceMode mode = DeviceMode::normal;
  bool wifi = false;
  std::string product_type;
  bool attached = false;
  uint64_t attached_as = 0; // order of the last attach, for stable listings
};

// Event names as the public header has them: "EVENT_DEVICE_CONNECT".
const char *event_name(int code);

class DeviceWatcher {
public:
  using Clock = std::chrono::steady_clock;

  // Starts device_connect on a new thread. The library never undoes its
  // registrations, so a process makes at most one watcher.
  DeviceWatcher();
  // Stops the run loop and waits for the thread.
  ~DeviceWatcher();
  DeviceWatcher(const DeviceWatcher &) = delete;
  DeviceWatcher &operator=(const DeviceWatcher &) = delete;

  // Every device attached now, in the order they attached.
  std::vector<DeviceRecord> attached_devices();

  // Waits until an event arrives after `seen` events, `until` passes or an
  // interrupt is caught; returns the number of events so far. Throws
  // ToolFailure once device_connect has given up (its registrations
  // failed).
  uint64_t wait_for_events(uint64_t seen, Clock::time_point until);
  uint64_t event_count();
  Clock::time_point started() const { return started_; }

  // Takes the oldest event not taken yet, waiting as wait_for_events does.
  std::optional<WatchedEvent> next_event(Clock::time_point until);

  // Stops the run loop; returns what device_connect returned.
  int stop();

private:
  static int on_event(int code, void *device);
  void record(int code, void *device);
  void throw_if_failed();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DeviceRecord> devices_;
  std::deque<WatchedEvent> queue_;
  uint64_t events_ = 0;
  uint64_t attaches_ = 0;
  CFRunLoopRef loop_ = nullptr;
  bool loop_known_ = false;
  bool returned_ = false;
  int result_ = 0;
  Clock::time_point started_;
  std::thread thread_;
};

} // namespace lumafex_tool

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// The host's event thread: device_connect runs on a thread of its own and
// every event is kept with the moment it arrived.
#ifndef LUMAFEX_BENCH_EVENT_HOST_H
#define LUMAFEX_BENCH_EVENT_HOST_H

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "LumafexRunLoop.h"

namespace lumafex_bench {

struct DeviceEvent {
  int code;
  void *device;
  double seconds; // now_seconds() when the callback ran
};

class EventHost {
public:
  // Only one host per process: the library has one callback.
  EventHost();
  ~EventHost();
  EventHost(const EventHost &) = delete;
  EventHost &operator=(const EventHost &) = delete;

  // The next event with `code` not taken yet, waiting up to `seconds`;
  // an event with a null device when none came.
  DeviceEvent next(int code, double seconds = 60);
  // Waits for `count` distinct devices attached in normal mode.
  std::vector<void *> devices(size_t count, double seconds = 120);

private:
  static int on_event(int code, void *device);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DeviceEvent> events_;
  std::vector<bool> taken_;
  CFRunLoopRef loop_ = nullptr;
  std::thread thread_;
};

} // namespace lumafex_bench

#endif

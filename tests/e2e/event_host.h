// SPDX-License-Identifier: LGPL-2.1-or-later
// A host as an application would be one: device_connect on a thread of its
// own, every event recorded with the thread it arrived on.
#ifndef LUMAFEX_TESTS_E2E_EVENT_HOST_H
#define LUMAFEX_TESTS_E2E_EVENT_HOST_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "LumafexRunLoop.h"

namespace lumafex_e2e {

struct DeviceEvent {
  int code;
  void *device;
  bool on_connect_thread;
};

class EventHost {
public:
  // Starts device_connect on a new thread. Only one host at a time may run.
  EventHost();
  ~EventHost();
  EventHost(const EventHost &) = delete;
  EventHost &operator=(const EventHost &) = delete;

  // The device of the next event with `code`, waiting for it if need be;
  // null if none comes in time. Events are taken in the order they came.
  void *next(int code, std::chrono::seconds limit = std::chrono::seconds(60));

  // Stops the run loop and returns what device_connect returned.
  int stop();

  std::vector<DeviceEvent> events();

private:
  static int on_event(int code, void *device);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DeviceEvent> events_;
  size_t taken_ = 0;
  std::thread::id connect_thread_;
  CFRunLoopRef loop_ = nullptr;
  int result_ = -1000;
  std::thread thread_;
};

} // namespace lumafex_e2e

#endif

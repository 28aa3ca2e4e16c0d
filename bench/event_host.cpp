// SPDX-License-Identifier: LGPL-2.1-or-later
#include "event_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>

#include "Lumafex.h"
#include "measure.h"

namespace lumafex_bench {
namespace {

std::atomic<EventHost *> running_host{nullptr};

} // namespace

EventHost::EventHost() {
  EventHost *none = nullptr;
  if (!running_host.compare_exchange_strong(none, this))
    throw std::logic_error("one event host per process");
  std::unique_lock<std::mutex> lock(mutex_);
  thread_ = std::thread([this] {
    {
      std::lock_guard<std::mutex> started(mutex_);
      loop_ = CFRunLoopGetCurrent();
    }
    changed_.notify_all();
    device_connect(&EventHost::on_event);
  });
  changed_.wait(lock, [this] { return loop_ != nullptr; });
}

EventHost::~EventHost() {
  CFRunLoopStop(loop_);
  thread_.join();
  running_host = nullptr;
}

int EventHost::on_event(int code, void *device) {
  double arrived = now_seconds();
  EventHost *host = running_host;
  if (host == nullptr)
    return 0;
  {
    std::lock_guard<std::mutex> lock(host->mutex_);
    host->events_.push_back({code, device, arrived});
    host->taken_.push_back(false);
  }
  host->changed_.notify_all();
  return 0;
}

DeviceEvent EventHost::next(int code, double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  DeviceEvent found{code, nullptr, 0};
  changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
    for (size_t i = 0; i < events_.size(); ++i) {
      if (!taken_[i] && events_[i].code == code) {
        taken_[i] = true;
        found = events_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<void *> EventHost::devices(size_t count, double seconds) {
  std::vector<void *> found;
  double deadline = now_seconds() + seconds;
  while (found.size() < count) {
    double left = deadline - now_seconds();
    if (left <= 0)
      throw std::runtime_error("only " + std::to_string(found.size()) + " of " +
                               std::to_string(count) + " devices attached");
    DeviceEvent event = next(EVENT_DEVICE_CONNECT, left);
    if (event.device != nullptr &&
        std::find(found.begin(), found.end(), event.device) == found.end())
      found.push_back(event.device);
  }
  return found;
}

} // namespace lumafex_bench

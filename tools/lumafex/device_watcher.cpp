// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_watcher.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "Lumafex.h"
#include "interrupts.h"
#include "result_text.h"
#include "tool_failure.h"

namespace lumafex_tool {
namespace {

// The event function takes no context, so it finds its watcher here.
std::atomic<DeviceWatcher *> active_watcher{nullptr};
std::atomic<bool> watcher_made{false};

// Waits are cut into slices so that Ctrl-C is noticed promptly.
constexpr std::chrono::milliseconds kPollSlice(100);

} // namespace

const char *mode_name(DeviceMode mode) {
  switch (mode) {
  case DeviceMode::normal:
    return "normal";
  case DeviceMode::recovery:
    return "recovery";
  case DeviceMode::dfu:
    return "DFU";
  }
  return "?";
}

const char *event_name(int code) {
  switch (code) {
  case EVENT_DEVICE_CONNECT:
    return "EVENT_DEVICE_CONNECT";
  case EVENT_DEVICE_DISCONNECT:
    return "EVENT_DEVICE_DISCONNECT";
  case EVENT_DFU_CONNECT:
    return "EVENT_DFU_CONNECT";
  case EVENT_DFU_DISCONNECT:
    return "EVENT_DFU_DISCONNECT";
  case EVENT_RECOVERY_CONNECT:
    return "EVENT_RECOVERY_CONNECT";
  case EVENT_RECOVERY_DISCONNECT:
    return "EVENT_RECOVERY_DISCONNECT";
  default:
    return "EVENT_UNKNOWN";
  }
}

DeviceWatcher::DeviceWatcher() : started_(Clock::now()) {
  if (watcher_made.exchange(true))
    throw std::logic_error("only one device watcher per process");
  active_watcher = this;
  thread_ = std::thread([this] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      loop_ = CFRunLoopGetCurrent();
      loop_known_ = true;
    }
    changed_.notify_all();
    int result = device_connect(&DeviceWatcher::on_event);
    std::lock_guard<std::mutex> lock(mutex_);
    returned_ = true;
    result_ = result;
    changed_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return loop_known_; });
}

DeviceWatcher::~DeviceWatcher() { stop(); }

int DeviceWatcher::stop() {
  if (thread_.joinable()) {
    CFRunLoopRef loop;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      loop = loop_;
    }
    // A stop that comes before the loop runs is remembered by it.
    CFRunLoopStop(loop);
    thread_.join();
  }
  active_watcher = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

int DeviceWatcher::on_event(int code, void *device) {
  DeviceWatcher *watcher = active_watcher.load();
  if (watcher != nullptr) {
    try {
      watcher->record(code, device);
    } catch (...) {
      // Out of memory on the run-loop thread: the event is lost; throwing
      // into the library is not an option.
    }
  }
  return 0;
}

void DeviceWatcher::record(int code, void *device) {
  WatchedEvent event;
  event.code = code;
  event.device = device;
  event.when = std::chrono::system_clock::now();
  bool attach = code == EVENT_DEVICE_CONNECT || code == EVENT_DFU_CONNECT ||
                code == EVENT_RECOVERY_CONNECT;
  if (code == EVENT_DEVICE_CONNECT || code == EVENT_DEVICE_DISCONNECT) {
    event.mode = DeviceMode::normal;
    event.wifi = IsWiFiConnect(device) == 1;
  } else {
    bool dfu = code == EVENT_DFU_CONNECT || code == EVENT_DFU_DISCONNECT;
    event.mode = dfu ? DeviceMode::dfu : DeviceMode::recovery;
    if (attach) {
      // Named while the reference is fresh; the table lookup is cheap.
      char product_type[32] = {0};
      if (GetOtherModeProductType(device, code, product_type) == 0)
        event.product_type = product_type;
    }
  }

  std::lock_guard<std::mutex> lock(mutex_);
  DeviceRecord *known = nullptr;
  for (DeviceRecord &record : devices_)
    if (record.device == device && record.mode == event.mode)
      known = &record;
  if (known == nullptr) {
    devices_.push_back(DeviceRecord{});
    known = &devices_.back();
    known->device = device;
    known->mode = event.mode;
  }
  if (attach) {
    known->attached = true;
    known->attached_as = ++attaches_;
    known->wifi = event.wifi;
    if (!event.product_type.empty())
      known->product_type = event.product_type;
  } else {
    known->attached = false;
    if (event.product_type.empty())
      event.product_type = known->product_type;
  }
  queue_.push_back(std::move(event));
  ++events_;
  changed_.notify_all();
}

std::vector<DeviceRecord> DeviceWatcher::attached_devices() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DeviceRecord> attached;
  for (const DeviceRecord &record : devices_)
    if (record.attached)
      attached.push_back(record);
  std::sort(attached.begin(), attached.end(),
            [](const DeviceRecord &a, const DeviceRecord &b) {
              return a.attached_as < b.attached_as;
            });
  return attached;
}

uint64_t DeviceWatcher::event_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void DeviceWatcher::throw_if_failed() {
  if (returned_ && result_ != 0)
    throw ToolFailure("cannot watch for devices: " +
                      describe_result(LibraryCall::device_connect, result_));
}

uint64_t DeviceWatcher::wait_for_events(uint64_t seen,
                                        Clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    throw_if_failed();
    if (events_ > seen || interrupted())
      return events_;
    Clock::time_point now = Clock::now();
    if (now >= until)
      return events_;
    changed_.wait_until(lock, std::min(until, now + kPollSlice));
  }
}

std::optional<WatchedEvent> DeviceWatcher::next_event(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    throw_if_failed();
    if (!queue_.empty()) {
      WatchedEvent event = std::move(queue_.front());
      queue_.pop_front();
      return event;
    }
    Clock::time_point now = Clock::now();
    if (interrupted() || now >= until)
      return std::nullopt;
    changed_.wait_until(lock, std::min(until, now + kPollSlice));
  }
}

} // namespace lumafex_tool

// SPDX-License-Identifier: LGPL-2.1-or-later
// The test host's event thread.
#include "event_host.h"

#include <atomic>
#include <stdexcept>

#include "Lumafex.h"
#include "virtual_device.h"

namespace lumafex_e2e {
namespace {

// The library calls back through a plain function; it finds the running
// host here.
std::atomic<EventHost *> running_host{nullptr};

} // namespace

EventHost::EventHost() {
  if (running_host != nullptr)
    throw std::logic_error("one event host at a time");
  mux_socket_path(); // before the library's first usbmuxd call
  running_host = this;
  std::unique_lock<std::mutex> lock(mutex_);
  thread_ = std::thread([this] {
    {
      std::lock_guard<std::mutex> started(mutex_);
      connect_thread_ = std::this_thread::get_id();
      loop_ = CFRunLoopGetCurrent();
    }
    changed_.notify_all();
    int result = device_connect(&EventHost::on_event);
    std::lock_guard<std::mutex> ended(mutex_);
    result_ = result;
  });
  changed_.wait(lock, [this] { return loop_ != nullptr; });
}

EventHost::~EventHost() {
  if (thread_.joinable())
    stop();
  running_host = nullptr;
}

int EventHost::on_event(int code, void *device) {
  EventHost *host = running_host;
  if (host == nullptr)
    return 0;
  {
    std::lock_guard<std::mutex> lock(host->mutex_);
    host->events_.push_back(
        {code, device, std::this_thread::get_id() == host->connect_thread_});
  }
  host->changed_.notify_all();
  return 0;
}

void *EventHost::next(int code, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  void *device = nullptr;
  bool found = changed_.wait_for(lock, limit, [&] {
    for (size_t i = taken_; i < events_.size(); ++i) {
      if (events_[i].code == code) {
        device = events_[i].device;
        taken_ = i + 1;
        return true;
      }
    }
    return false;
  });
  return found ? device : nullptr;
}

int EventHost::stop() {
  CFRunLoopRef loop;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loop = loop_;
  }
  CFRunLoopStop(loop);
  thread_.join();
  running_host = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

std::vector<DeviceEvent> EventHost::events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

} // namespace lumafex_e2e

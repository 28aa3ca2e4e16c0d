// SPDX-License-Identifier: LGPL-2.1-or-later
// Holding one call half-way: a gate of its own, apart from the model's
// mutex, so that every other call goes on while one waits here.
#include <condition_variable>
#include <mutex>

#include "fake_model.h"

namespace lumafex::fake {
namespace {

struct Hold {
  std::mutex mutex;
  std::condition_variable changed;
  AMDeviceRef device = nullptr; // whose next call is held; null: none
  bool waiting = false;
};

// Immortal, like the model.
Hold &hold() {
  static Hold *instance = new Hold;
  return *instance;
}

} // namespace

void hold_next_copy_value(AMDeviceRef device) {
  Hold &h = hold();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.device = device;
  h.waiting = false;
}

bool wait_until_held(std::chrono::milliseconds timeout) {
  Hold &h = hold();
  std::unique_lock<std::mutex> lock(h.mutex);
  return h.changed.wait_for(lock, timeout, [&] { return h.waiting; });
}

void release_held() {
  Hold &h = hold();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.device = nullptr;
  h.changed.notify_all();
}

namespace detail {

void pass_copy_value_hold(AMDeviceRef device) {
  Hold &h = hold();
  std::unique_lock<std::mutex> lock(h.mutex);
  if (device == nullptr || h.device != device || h.waiting)
    return;
  h.waiting = true;
  h.changed.notify_all();
  h.changed.wait(lock, [&] { return h.device == nullptr; });
  h.waiting = false;
}

} // namespace detail
} // namespace lumafex::fake

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "delayed_actions.h"

namespace lumafex_vdevice::usb {

DelayedActions::DelayedActions() : thread_([this] { run(); }) {}

void DelayedActions::after(std::chrono::milliseconds delay,
                           std::function<void()> action) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
      return;
    // Inserted after any action due at the same time.
    pending_.emplace(Clock::now() + delay, std::move(action));
  }
  changed_.notify_all();
}

void DelayedActions::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    pending_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void DelayedActions::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (pending_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto first = pending_.begin();
    if (Clock::now() < first->first) {
      changed_.wait_until(lock, first->first);
      continue;
    }
    std::function<void()> action = std::move(first->second);
    pending_.erase(first);
    lock.unlock();
    action();
    lock.lock();
  }
}

} // namespace lumafex_vdevice::usb

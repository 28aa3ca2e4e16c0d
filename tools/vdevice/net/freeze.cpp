// SPDX-License-Identifier: LGPL-2.1-or-later
#include "freeze.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace lumafex_vdevice {

namespace {

// Read on every write, so the common case (not frozen) takes no lock.
std::atomic<bool> is_frozen{false};
std::mutex freeze_mutex;
std::condition_variable thawed;
// True on the thread sending the reply that froze the device.
thread_local bool sending_last_reply = false;

} // namespace

bool freeze_after(const std::function<bool()> &last_reply) {
  {
    std::lock_guard<std::mutex> lock(freeze_mutex);
    is_frozen = true;
  }
  sending_last_reply = true;
  bool sent = last_reply();
  sending_last_reply = false;
  return sent;
}

void wait_while_frozen() {
  if (sending_last_reply || !is_frozen)
    return;
  std::unique_lock<std::mutex> lock(freeze_mutex);
  thawed.wait(lock, [] { return !is_frozen; });
}

void thaw() {
  {
    std::lock_guard<std::mutex> lock(freeze_mutex);
    is_frozen = false;
  }
  thawed.notify_all();
}

} // namespace lumafex_vdevice

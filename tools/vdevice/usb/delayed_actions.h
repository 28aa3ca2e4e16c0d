// SPDX-License-Identifier: LGPL-2.1-or-later
// Work to be done a little later, in order, on a thread of its own: the
// time a phone takes to restart in another mode.
#ifndef LUMAFEX_VDEVICE_USB_DELAYED_ACTIONS_H
#define LUMAFEX_VDEVICE_USB_DELAYED_ACTIONS_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace lumafex_vdevice::usb {

class DelayedActions {
public:
  DelayedActions();
  ~DelayedActions() { stop(); }
  DelayedActions(const DelayedActions &) = delete;
  DelayedActions &operator=(const DelayedActions &) = delete;

  // Runs `action` once `delay` has passed; actions due at the same time
  // run in the order they were given. Ignored once stopping.
  void after(std::chrono::milliseconds delay, std::function<void()> action);
  // Drops what has not run yet and waits for the action that runs now.
  void stop();

private:
  using Clock = std::chrono::steady_clock;
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::function<void()>> pending_;
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace lumafex_vdevice::usb

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// Knowing that a thread has really ended, thread-local state and all.
//
// QThread::wait() returns once run() has returned, while the thread still
// has its thread-local state to release: the C++ thread_local objects, then
// the destructors of every library's thread keys (OpenSSL frees a thread's
// error queue and random generators there, after the TLS of the phone's
// sessions). Qt's threads are detached and cannot be joined. Should main()
// return in that moment, OpenSSL's exit handler takes its thread key away
// first, that thread's state is never freed, and the process loses it.
//
// A ThreadEnd marks the thread it is armed on with a thread key of its own
// whose destructor puts itself back until the last round of destructors,
// so it runs after every other key's, and then tells whoever waits.
#ifndef STATION_THREAD_END_H
#define STATION_THREAD_END_H

#include <condition_variable>
#include <memory>
#include <mutex>

namespace station {

class ThreadEnd {
public:
  // Made shared: the thread being watched holds it until its very end.
  static std::shared_ptr<ThreadEnd> make();

  // On the thread to watch, once.
  void arm_on_this_thread();
  // Returns once the armed thread has released its thread-local state; at
  // once if it was never armed.
  void wait();
  bool ended();

  // The thread key's destructor.
  static void on_thread_key_released(void *value);

private:
  ThreadEnd() = default;

  std::weak_ptr<ThreadEnd> self_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool ended_ = false;
};

} // namespace station

#endif

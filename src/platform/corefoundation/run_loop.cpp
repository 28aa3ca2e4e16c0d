// SPDX-License-Identifier: LGPL-2.1-or-later
// One run loop per thread: a queue of closures and a set of sources that
// CFRunLoopRun serves on its own thread, until asked to stop. Closures run
// in the order they were posted; a source runs when its descriptor is
// readable or its time is due.
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "run_loop_post.h"

using lumafex::cf::RunLoopSource;

struct __CFRunLoop {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  std::vector<RunLoopSource *> sources;
  // Sources that have a step ready: their descriptor was readable, their
  // time came, or their last step said there is more.
  std::vector<RunLoopSource *> ready;
  // What the waiting run gives poll(): the wake descriptor, then one entry
  // per source. Its room is made when a source is added, so that a run
  // never allocates.
  std::vector<pollfd> poll_fds;
  // Set by CFRunLoopStop, consumed by the run it ends (the current one, or
  // the next if none is running), so a stop racing a start is never lost.
  bool stop_requested = false;
  // Wakes a run waiting in poll(); made by the first run, so that threads
  // which only post or subscribe hold no descriptor.
  int wake_fd = -1;
};

namespace {

// Run loops live as long as the process: hosts keep their references
// forever. The registry keeps each one reachable for leak checkers.
struct RunLoopRegistry {
  std::mutex mutex;
  std::vector<CFRunLoopRef> loops;
};

RunLoopRegistry &registry() {
  static RunLoopRegistry *loops = new RunLoopRegistry;
  return *loops;
}

thread_local CFRunLoopRef current_loop = nullptr;

// Called with the loop's mutex held.
void wake(CFRunLoopRef loop) {
  if (loop->wake_fd < 0)
    return;
  uint64_t one = 1;
  // A full counter already means "wake up"; nothing else can go wrong.
  ssize_t written = write(loop->wake_fd, &one, sizeof one);
  (void)written;
}

void drain_wake(int wake_fd) {
  uint64_t count;
  ssize_t got = read(wake_fd, &count, sizeof count);
  (void)got;
}

bool is_ready(CFRunLoopRef loop, RunLoopSource *source) {
  return std::find(loop->ready.begin(), loop->ready.end(), source) !=
         loop->ready.end();
}

// Waits, unlocked, until work is posted, a stop comes, a source's
// descriptor is readable or a source's time is due; marks the sources that
// are ready. Called with the loop's mutex held and no work queued.
void wait_for_something(CFRunLoopRef loop, std::unique_lock<std::mutex> &lock) {
  using Clock = RunLoopSource::Clock;
  // Sources are added on this thread only, so none comes while it waits.
  const size_t watched = loop->sources.size();
  std::vector<pollfd> &fds = loop->poll_fds;
  fds.clear();
  fds.push_back({loop->wake_fd, POLLIN, 0});
  Clock::time_point next_due = Clock::time_point::max();
  for (size_t i = 0; i < watched; ++i) {
    fds.push_back({loop->sources[i]->descriptor(), POLLIN, 0});
    next_due = std::min(next_due, loop->sources[i]->due());
  }
  int timeout_ms = -1;
  if (next_due != Clock::time_point::max()) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(next_due - Clock::now());
    timeout_ms = static_cast<int>(
        std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000));
  }

  // Only this thread touches poll_fds (sources are added on it), so poll()
  // may read it unlocked.
  lock.unlock();
  int result = poll(fds.data(), watched + 1, timeout_ms);
  if (result > 0 && (fds[0].revents & POLLIN))
    drain_wake(loop->wake_fd);
  Clock::time_point now = Clock::now();
  lock.lock();

  for (size_t i = 0; i < watched; ++i) {
    RunLoopSource *source = loop->sources[i];
    bool readable = result > 0 && fds[i + 1].fd >= 0 &&
                    (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR));
    if ((readable || source->due() <= now) && !is_ready(loop, source))
      loop->ready.push_back(source);
  }
}

} // namespace

extern "C" {

// Exported to hosts, so nothing may escape: on allocation failure the
// thread simply has no run loop yet (null).
CFRunLoopRef CFRunLoopGetCurrent(void) {
  if (current_loop != nullptr)
    return current_loop;
  try {
    auto loop = std::make_unique<__CFRunLoop>();
    RunLoopRegistry &loops = registry();
    std::lock_guard<std::mutex> lock(loops.mutex);
    loops.loops.push_back(loop.get());
    current_loop = loop.release();
  } catch (...) {
    return nullptr;
  }
  return current_loop;
}

void CFRunLoopStop(CFRunLoopRef loop) {
  if (loop == nullptr)
    return;
  try {
    std::lock_guard<std::mutex> lock(loop->mutex);
    loop->stop_requested = true;
    wake(loop);
  } catch (...) {
    return;
  }
}

void CFRunLoopRun(void) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  if (loop == nullptr)
    return;
  std::unique_lock<std::mutex> lock(loop->mutex);
  if (loop->wake_fd < 0) {
    loop->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without a descriptor to wake it the loop could never be stopped.
    if (loop->wake_fd < 0)
      return;
  }
  for (;;) {
    if (loop->stop_requested) {
      loop->stop_requested = false;
      return;
    }
    if (!loop->work.empty()) {
      std::function<void()> next = std::move(loop->work.front());
      loop->work.pop_front();
      // The closure may post more work or stop this loop: run it unlocked.
      lock.unlock();
      next();
      next = nullptr;
      lock.lock();
      continue;
    }
    if (!loop->ready.empty()) {
      RunLoopSource *source = loop->ready.front();
      loop->ready.erase(loop->ready.begin());
      lock.unlock();
      bool more = source->run();
      lock.lock();
      if (more && !is_ready(loop, source))
        loop->ready.push_back(source);
      continue;
    }
    wait_for_something(loop, lock);
  }
}

} // extern "C"

namespace lumafex::cf {

void post(CFRunLoopRef loop, std::function<void()> work) {
  if (loop == nullptr || !work)
    return;
  std::lock_guard<std::mutex> lock(loop->mutex);
  loop->work.push_back(std::move(work));
  wake(loop);
}

bool add_source_to_current_loop(RunLoopSource *source) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  if (loop == nullptr || source == nullptr)
    return false;
  std::lock_guard<std::mutex> lock(loop->mutex);
  // Only this thread waits on its loop, and it is not waiting now, so the
  // room poll() reads from may move.
  loop->poll_fds.reserve(loop->sources.size() + 2);
  loop->ready.reserve(loop->sources.size() + 1);
  loop->sources.push_back(source);
  // Its first step (say, connecting) is due at once.
  loop->ready.push_back(source);
  return true;
}

} // namespace lumafex::cf

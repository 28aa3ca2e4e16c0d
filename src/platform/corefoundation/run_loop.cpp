// One run loop per thread: a queue of closures that CFRunLoopRun drains on
// its own thread, in the order they were posted, until asked to stop.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "run_loop_post.h"

struct __CFRunLoop {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> work;
  // Set by CFRunLoopStop, consumed by the run it ends (the current one, or
  // the next if none is running), so a stop racing a start is never lost.
  bool stop_requested = false;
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
  } catch (...) {
    return;
  }
  loop->wake.notify_all();
}

void CFRunLoopRun(void) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  if (loop == nullptr)
    return;
  std::unique_lock<std::mutex> lock(loop->mutex);
  for (;;) {
    loop->wake.wait(
        lock, [loop] { return loop->stop_requested || !loop->work.empty(); });
    if (loop->stop_requested) {
      loop->stop_requested = false;
      return;
    }
    std::function<void()> next = std::move(loop->work.front());
    loop->work.pop_front();
    // The closure may post more work or stop this loop: run it unlocked.
    lock.unlock();
    next();
    next = nullptr;
    lock.lock();
  }
}

} // extern "C"

namespace lumafex::cf {

void post(CFRunLoopRef loop, std::function<void()> work) {
  if (loop == nullptr || !work)
    return;
  {
    std::lock_guard<std::mutex> lock(loop->mutex);
    loop->work.push_back(std::move(work));
  }
  loop->wake.notify_all();
}

} // namespace lumafex::cf

// The run loop: posted work runs on the loop's own thread, in post order,
// until a stop, which may come from any thread and is never lost.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "CoreFoundation.h"
#include "corefoundation/run_loop_post.h"

namespace {

// A thread that hands out its run loop, then runs it once.
struct LoopThread {
  std::promise<CFRunLoopRef> loop_promise;
  std::thread thread;

  LoopThread() {
    thread = std::thread([this] {
      loop_promise.set_value(CFRunLoopGetCurrent());
      CFRunLoopRun();
    });
  }
  CFRunLoopRef loop() { return loop_promise.get_future().get(); }
};

TEST(RunLoop, RunsPostedWorkInOrderOnItsThreadUntilStopped) {
  LoopThread runner;
  CFRunLoopRef loop = runner.loop();
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  const std::thread::id runner_id = runner.thread.get_id();
  for (int i = 0; i < 50; ++i)
    lumafex::cf::post(loop, [&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  lumafex::cf::post(loop, [loop] { CFRunLoopStop(loop); });
  // Posted after the stop: must not run in this run.
  bool late_ran = false;
  lumafex::cf::post(loop, [&] { late_ran = true; });
  runner.thread.join();

  std::vector<int> expected;
  for (int i = 0; i < 50; ++i)
    expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(threads, std::vector<std::thread::id>(50, runner_id));
  EXPECT_FALSE(late_ran);
}

TEST(RunLoop, StopFromAnotherThreadEndsABlockedRun) {
  LoopThread runner;
  CFRunLoopRef loop = runner.loop();
  std::promise<void> running;
  lumafex::cf::post(loop, [&] { running.set_value(); });
  running.get_future().wait(); // the loop is inside CFRunLoopRun now
  CFRunLoopStop(loop);
  runner.thread.join(); // hangs (and the test times out) if the stop is lost
}

TEST(RunLoop, StopBeforeRunEndsTheNextRunOnceAndWorkWaitsForALaterRun) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  EXPECT_EQ(loop, CFRunLoopGetCurrent()); // one loop per thread
  int ran = 0;
  lumafex::cf::post(loop, [&] { ++ran; });
  CFRunLoopStop(loop);
  CFRunLoopRun(); // returns at once: the stop was remembered
  EXPECT_EQ(ran, 0);

  // The stop was used up: this run does the queued work and needs a new one.
  lumafex::cf::post(loop, [loop] { CFRunLoopStop(loop); });
  CFRunLoopRun();
  EXPECT_EQ(ran, 1);
}

TEST(RunLoop, EachThreadHasItsOwnLoop) {
  CFRunLoopRef mine = CFRunLoopGetCurrent();
  CFRunLoopRef other = nullptr;
  std::thread([&] { other = CFRunLoopGetCurrent(); }).join();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, mine);
}

} // namespace

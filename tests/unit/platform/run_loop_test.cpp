// SPDX-License-Identifier: LGPL-2.1-or-later
// The run loop: posted work runs on the loop's own thread, in post order,
// until a stop, which may come from any thread and is never lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "CoreFoundation.h"
#include "corefoundation/run_loop_post.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

// A source reading one byte a step from a pipe; `due_at` makes it due
// without input; `stop_after` steps it stops its loop.
struct PipeSource : lumafex::cf::RunLoopSource {
  int ends[2] = {-1, -1};
  std::atomic<int> steps{0};
  std::vector<std::thread::id> threads;
  Clock::time_point due_at = Clock::time_point::max();
  int stop_after = -1;

  PipeSource() { EXPECT_EQ(pipe2(ends, O_NONBLOCK), 0); }
  ~PipeSource() override {
    close(ends[0]);
    close(ends[1]);
  }
  int descriptor() const override { return ends[0]; }
  Clock::time_point due() const override { return due_at; }
  bool run() override {
    threads.push_back(std::this_thread::get_id());
    if (due_at <= Clock::now())
      due_at = Clock::time_point::max();
    char byte;
    bool read_one = read(ends[0], &byte, 1) == 1;
    if (++steps == stop_after)
      CFRunLoopStop(CFRunLoopGetCurrent());
    // More is ready while this step found a byte: the next one may wait.
    return read_one && byte == 'm';
  }
};

TEST(RunLoopSource, IsRunOnTheLoopsThreadWhenItsDescriptorIsReadable) {
  PipeSource source;
  source.stop_after = 2; // the step at adding, then the byte's
  LoopThread runner;
  CFRunLoopRef loop = runner.loop();
  const std::thread::id runner_id = runner.thread.get_id();
  lumafex::cf::post(loop, [&] {
    EXPECT_TRUE(lumafex::cf::add_source_to_current_loop(&source));
  });
  // The loop waits in poll() by now or soon; the byte wakes it.
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(write(source.ends[1], "x", 1), 1);
  runner.thread.join(); // hangs if the byte never woke the loop
  EXPECT_EQ(source.steps, 2);
  EXPECT_EQ(source.threads, std::vector<std::thread::id>(2, runner_id));
}

TEST(RunLoopSource, AStepWithMoreReadyRunsAgainUnlessTheLoopWasStopped) {
  PipeSource source;
  // Three bytes that each say "more", then one that does not.
  ASSERT_EQ(write(source.ends[1], "mmmx", 4), 4);
  source.stop_after = 2;
  ASSERT_TRUE(lumafex::cf::add_source_to_current_loop(&source));
  CFRunLoopRun(); // the stop in step 2 ends it, with more still ready
  EXPECT_EQ(source.steps, 2);

  source.stop_after = 4;
  CFRunLoopRun(); // the rest, without waiting for new input
  EXPECT_EQ(source.steps, 4);
}

TEST(RunLoopSource, IsRunWhenItsTimeIsDueWithoutInput) {
  PipeSource source;
  source.stop_after = 2;
  ASSERT_TRUE(lumafex::cf::add_source_to_current_loop(&source));
  Clock::time_point started = Clock::now();
  lumafex::cf::post(CFRunLoopGetCurrent(),
                    [&] { source.due_at = Clock::now() + 50ms; });
  CFRunLoopRun();
  EXPECT_EQ(source.steps, 2);
  EXPECT_GE(Clock::now() - started, 50ms);
}

// A source with nothing to do, that counts how often the loop asks when it
// is due: twice for every wait (before it and after it).
struct IdleSource : lumafex::cf::RunLoopSource {
  mutable std::atomic<int> asked{0};

  int descriptor() const override { return -1; }
  Clock::time_point due() const override {
    ++asked;
    return Clock::time_point::max();
  }
  bool run() override { return false; }
};

TEST(RunLoop, AnIdleLoopWaitsInsteadOfSpinningAfterAWakeUp) {
  IdleSource source;
  LoopThread runner;
  CFRunLoopRef loop = runner.loop();
  std::promise<void> added;
  lumafex::cf::post(loop, [&] {
    lumafex::cf::add_source_to_current_loop(&source);
    added.set_value();
  });
  added.get_future().wait();
  // Posted while the loop runs, so that it wakes the loop through its wake
  // descriptor; the wake-up must be used up, not seen again at every wait.
  std::promise<void> woken;
  lumafex::cf::post(loop, [&] { woken.set_value(); });
  woken.get_future().wait();

  int before = source.asked;
  std::this_thread::sleep_for(200ms);
  int waits = (source.asked - before) / 2;
  CFRunLoopStop(loop);
  runner.thread.join();
  EXPECT_LE(waits, 2) << "the loop woke " << waits
                      << " times with nothing to do";
}

} // namespace

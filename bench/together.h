// SPDX-License-Identifier: LGPL-2.1-or-later
// Copies on many devices at once: one host thread each, all let go at one
// signal, each timed from that signal until its own copy is done.
#ifndef LUMAFEX_BENCH_TOGETHER_H
#define LUMAFEX_BENCH_TOGETHER_H

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_device.h"
#include "measure.h"

namespace lumafex_bench {

// Runs `work(i)` for every i below `count`, each on a thread of its own,
// all started together; fails the row when one returns a status other
// than 0. Returns each one's seconds.
template <typename Work>
std::vector<double> together(int count, Work work) {
  std::mutex mutex;
  std::condition_variable go;
  bool started = false;
  double begun = 0;
  std::vector<std::thread> threads;
  std::vector<int> statuses(static_cast<size_t>(count), 0);
  std::vector<double> seconds(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        go.wait(lock, [&] { return started; });
      }
      statuses[static_cast<size_t>(i)] = work(i);
      seconds[static_cast<size_t>(i)] = now_seconds() - begun;
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    started = true;
    begun = now_seconds();
  }
  go.notify_all();
  for (std::thread &thread : threads)
    thread.join();
  for (int status : statuses)
    check(status, "a copy on one of many devices");
  return seconds;
}

} // namespace lumafex_bench

#endif

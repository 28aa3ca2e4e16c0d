// SPDX-License-Identifier: LGPL-2.1-or-later
// Tests of a stated bound: a wait that a fault holds up ends within the
// bound, plus what scheduling on a busy machine adds to it. Every such test
// takes its slack from here, so that one figure, measured, says how much
// load the suite stands.
//
// A test measures on the clock the code's deadline uses (steady_clock
// throughout the tree) and starts its stopwatch on the thread that makes
// the call, right before it, so that nothing the test sets up is counted.
#ifndef LUMAFEX_TESTS_SUPPORT_SCHEDULING_SLACK_H
#define LUMAFEX_TESTS_SUPPORT_SCHEDULING_SLACK_H

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace lumafex_testing {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// What a busy 2-core machine may add to a wait that ends at a deadline:
// waking the thread that ends it, that thread finishing the call, and
// the test's own thread noticing. Chosen from scripts/flake.sh runs (two
// cores, a busy loop on each, the whole suite beside it, the rest of the
// machine busy too): in 20 normal and 3 sanitizer runs the most any wait
// went past its deadline was 0.17 s, and 0.27 s with the sanitizers.
// cmake/LumafexTesting.cmake reads the figure for the shell tests
// (SCHEDULING_SLACK): keep it a plain number of seconds.
constexpr Seconds kSchedulingSlack{1.5};

class Stopwatch {
public:
  Seconds elapsed() const { return Clock::now() - start_; }

private:
  Clock::time_point start_ = Clock::now();
};

// Writes "TEST-NAME TOOK BOUND" (seconds) to the file named by
// LUMAFEX_BOUND_LOG, when it is set, so that scripts/flake.sh can tell
// how close to its slack each wait came.
inline void log_measured_wait(Seconds took, Seconds bound) {
  const char *path = getenv("LUMAFEX_BOUND_LOG");
  const testing::TestInfo *test =
      testing::UnitTest::GetInstance()->current_test_info();
  if (path == nullptr || *path == '\0' || test == nullptr)
    return;
  FILE *log = fopen(path, "a");
  if (log == nullptr)
    return;
  fprintf(log, "%s.%s %.3f %.3f\n", test->test_suite_name(), test->name(),
          took.count(), bound.count());
  fclose(log);
}

// A wait that ends at a deadline of `bound` ended within it, give or take
// the slack. The measured time also goes to the test's log and properties.
inline void expect_within_bound(Seconds took, Seconds bound) {
  fprintf(stderr, "measured: the wait ended after %.3f s (bound %.3f s)\n",
          took.count(), bound.count());
  testing::Test::RecordProperty("measured_seconds",
                                std::to_string(took.count()));
  log_measured_wait(took, bound);
  EXPECT_LE(took.count(), (bound + kSchedulingSlack).count());
}

} // namespace lumafex_testing

#endif

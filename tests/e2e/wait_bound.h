// Waits that a fault holds up, measured against the back end's bound.
#ifndef LUMAFEX_TESTS_E2E_WAIT_BOUND_H
#define LUMAFEX_TESTS_E2E_WAIT_BOUND_H

#include <stdio.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace lumafex_e2e {

using Seconds = std::chrono::duration<double>;

// The back end's bound on one wait on a device (the table in
// src/platform/imobiledevice/io_guard.h and the README).
constexpr Seconds kBound{10.0};
// libusbmuxd's own wait for usbmuxd's answer to a connection (the same
// table), which is all a device frozen right after a service start costs.
constexpr Seconds kMuxAnswerBound{5.0};
// What a loaded machine may add to a wait that ends at its bound: waking
// the thread that ends it and the test's own scheduling.
constexpr Seconds kSlack{1.5};

class Stopwatch {
public:
  Seconds elapsed() const { return std::chrono::steady_clock::now() - start_; }

private:
  std::chrono::steady_clock::time_point start_ =
      std::chrono::steady_clock::now();
};

// A wait that a fault holds up ended within the bound, give or take what
// scheduling explains. Where the libraries' own waits are shorter (newer
// libimobiledevice gives up on a silent TLS handshake after 5 s) it ends
// sooner. The measured time goes to the log and the test's properties.
inline void expect_ended_within_the_bound(const Stopwatch &watch,
                                          Seconds bound = kBound) {
  Seconds took = watch.elapsed();
  fprintf(stderr, "measured: the wait ended after %.3f s (bound %.0f s)\n",
          took.count(), bound.count());
  testing::Test::RecordProperty("measured_seconds",
                                std::to_string(took.count()));
  EXPECT_LE(took.count(), (bound + kSlack).count());
}

} // namespace lumafex_e2e

#endif

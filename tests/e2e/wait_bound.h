// SPDX-License-Identifier: LGPL-2.1-or-later
// Waits that a fault holds up, measured against the back end's bound.
#ifndef LUMAFEX_TESTS_E2E_WAIT_BOUND_H
#define LUMAFEX_TESTS_E2E_WAIT_BOUND_H

#include "support/scheduling_slack.h"

namespace lumafex_e2e {

using lumafex_testing::Seconds;
using lumafex_testing::Stopwatch;

// The back end's bound on one wait on a device (the table in
// src/platform/imobiledevice/io_guard.h and the README).
constexpr Seconds kBound{10.0};
// libusbmuxd's own wait for usbmuxd's answer to a connection (the same
// table), which is all a device frozen right after a service start costs.
constexpr Seconds kMuxAnswerBound{5.0};

// A wait that a fault holds up ended within the bound, give or take what
// scheduling explains (support/scheduling_slack.h). Where the libraries'
// own waits are shorter (newer libimobiledevice gives up on a silent TLS
// handshake after 5 s) it ends sooner.
inline void expect_ended_within_the_bound(const Stopwatch &watch,
                                          Seconds bound = kBound) {
  lumafex_testing::expect_within_bound(watch.elapsed(), bound);
}

} // namespace lumafex_e2e

#endif

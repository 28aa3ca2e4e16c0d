// SPDX-License-Identifier: LGPL-2.1-or-later
// A lockdown connection the device has closed is opened again before the
// next request, once per operation, with the session it had and the HostID
// that session was started with: a device that closes every connection at
// once costs an operation one reopen, not a loop, and a call one bound at
// most; a reopen reads no pair record again.
#include <functional>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "logged_device.h"
#include "wait_bound.h"

namespace lumafex_e2e {
namespace {

TEST(LockdownReopen, ADeviceThatClosesEveryConnectionAtOnceCostsOneReopen) {
  LoggedDevice d({"--fault", "close-after-answer"});
  struct Call {
    const char *name;
    std::function<bool()> fails;
  };
  const Call calls[] = {
      {"IOSConnect", [&] { return IOSConnect(d.device()) != 0; }},
      {"AFCCreateManager",
       [&] {
         int status = 0;
         AfcConnection afc(AFCCreateManager(d.device(), &status));
         return !afc && status != 0;
       }},
  };
  for (const Call &call : calls) {
    SCOPED_TRACE(call.name);
    int connections_before = d.lockdown_connections();
    Stopwatch watch;
    EXPECT_TRUE(call.fails());
    // A request sent on a connection the device has just closed fails at
    // once, or on some versions of the stack (the 2025 snapshot's) at its
    // deadline: one bound at most, for the whole call.
    expect_ended_within_the_bound(watch);
    // The connection the operation opens, and at most one reopen of it.
    EXPECT_LE(d.lockdown_connections() - connections_before, 2);
  }
}

TEST(LockdownReopen, KeepsTheSessionsHostIdWithoutReadingThePairRecordAgain) {
  LoggedDevice d({"--idle-close", "1"});
  ASSERT_EQ(IOSConnect(d.device()), 0); // connected, a session open
  ASSERT_EQ(d.pair_record_reads(), 1);
  d.wait_for_idle_close();

  int status = 0;
  AfcConnection afc(AFCCreateManager(d.device(), &status));
  EXPECT_TRUE(afc) << "status " << status;
  EXPECT_EQ(d.lockdown_connections(), 2); // reopened, with a session again
  EXPECT_EQ(d.pair_record_reads(), 1);
}

} // namespace
} // namespace lumafex_e2e

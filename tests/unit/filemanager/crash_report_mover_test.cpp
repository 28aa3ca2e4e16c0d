// SPDX-License-Identifier: LGPL-2.1-or-later
// CRASHCreateManager runs the crash-report mover before it opens the copy
// service: new reports become visible, the wait for the mover's "ping" is
// bounded, and a mover that cannot run changes nothing for the host.
#include <chrono>
#include <ctime>

#include "filemanager/crash_report_mover.h"
#include "support/scheduling_slack.h"
#include "trees_support.h"

namespace lumafex_filemanager_test {
namespace {

using lumafex::filemanager::kCrashMoverWait;
using lumafex_testing::Clock;
using lumafex_testing::kSchedulingSlack;

class CrashMoverTest : public ::testing::Test {
protected:
  void SetUp() override {
    fake::reset();
    device_ = fake::add_device("udid-1");
  }
  void TearDown() override { fake::reset(); }

  // CRASHCreateManager, timed; the connection is closed again.
  Clock::duration open_crash_manager(bool *opened) {
    int status = 0;
    auto started = Clock::now();
    void *connection = CRASHCreateManager(device_, &status);
    auto took = Clock::now() - started;
    *opened = connection != nullptr;
    if (connection != nullptr)
      AFCDeleteManager(connection);
    return took;
  }

  AMDeviceRef device_ = nullptr;
};

TEST_F(CrashMoverTest, NewReportsAreCountedOnceTheMoverHasRun) {
  const int64_t an_hour_ago_ns =
      (static_cast<int64_t>(std::time(nullptr)) - 3600) * 1000000000LL;
  fake::stage_crash_report("/stacks+backboardd-2026-01-01.ips", "report",
                           an_hour_ago_ns);
  int status = 0;
  void *connection = CRASHCreateManager(device_, &status);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(fake::crash_mover_runs(), 1);
  AFCFileInfo_t totals = zeroed_record();
  EXPECT_EQ(CRASHGetDirectoryInfoEx(connection, "/", &totals), -3);
  EXPECT_EQ(totals.file_count, 1);
  AFCDeleteManager(connection);
  EXPECT_EQ(fake::open_service_count(), 0u);
}

// Whatever the mover answers, the copy service opens; only a mover that
// says nothing makes the host wait, and no longer than the bound.
TEST_F(CrashMoverTest, TheWaitForPingIsBounded) {
  struct Case {
    const char *name;
    std::string answer;
    bool waits;
  };
  const Case cases[] = {
      {"a phone's ping and NUL", std::string("ping", 5), false},
      {"ping without NUL", "ping", false},
      {"another word", "nope", false},
      {"silence", "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    device_ = fake::add_device("udid-1");
    fake::crash_mover().answer = c.answer;
    bool opened = false;
    Clock::duration took = open_crash_manager(&opened);
    EXPECT_TRUE(opened);
    EXPECT_EQ(fake::crash_mover_runs(), 1);
    EXPECT_EQ(fake::open_service_count(), 0u);
    if (c.waits) {
      EXPECT_GE(took, kCrashMoverWait);
      lumafex_testing::expect_within_bound(took, kCrashMoverWait);
    } else {
      EXPECT_LT(took, kSchedulingSlack); // no wait at all
    }
  }
}

// A mover that does not start, or answers only in TLS, is passed by: the
// host gets its connection and no status, as before the mover was run.
TEST_F(CrashMoverTest, AMoverThatCannotRunIsPassedBy) {
  struct Case {
    const char *name;
    const char *op;
    int32_t status;
  };
  const Case cases[] = {
      {"no such service", "AMDeviceSecureStartService", fake::kNoSuchService},
      {"an encrypted connection", "AMDServiceConnectionGetSecureIOContext", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    device_ = fake::add_device("udid-1");
    fake::crash_mover().answer = ""; // a wait would show
    fake::fail(c.op, c.status, /*times=*/1);
    int status = 0x5a5a5a5a;
    lumafex_testing::Stopwatch watch;
    void *connection = CRASHCreateManager(device_, &status);
    EXPECT_LT(watch.elapsed(), kSchedulingSlack); // no wait at all
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(status, 0x5a5a5a5a);
    AFCDeleteManager(connection);
    EXPECT_EQ(fake::open_service_count(), 0u);
  }
}

} // namespace
} // namespace lumafex_filemanager_test

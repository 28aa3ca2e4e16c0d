// SPDX-License-Identifier: LGPL-2.1-or-later
// The crash-report service and its test for a recent report of one kind.
#include <chrono>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"
#include "wait_bound.h"

namespace lumafex_e2e {
namespace {

constexpr time_t kHour = 3600;
constexpr time_t kDay = 24 * kHour;
// CRASHCreateManager's wait for the mover's "ping" (the README).
constexpr Seconds kMoverBound{20.0};

struct CrashCase {
  const char *name;
  bool has_report;
  time_t report_age;
  int result;
};

void PrintTo(const CrashCase &c, std::ostream *out) { *out << c.name; }

class CrashReports : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashReports, TellsARecentBackboarddStackshotApart) {
  const CrashCase &c = GetParam();
  TempDir served;
  TempDir crashes;
  write_pattern_file(crashes / "Panics/panic-full-2024-01-01.ips", 2048, 1);
  set_age(crashes / "Panics/panic-full-2024-01-01.ips", kHour);
  write_pattern_file(crashes / "JetsamEvent-2024-01-02.ips", 700, 2);
  set_age(crashes / "JetsamEvent-2024-01-02.ips", kHour);
  if (c.has_report) {
    std::string report = crashes / "stacks+backboardd-2024-01-03.ips";
    write_pattern_file(report, 999, 3);
    set_age(report, c.report_age);
  }

  AttachedDevice attached(
      {"--afc-root", served.path(), "--crash-root", crashes.path()});
  int status = 0;
  AfcConnection crash(CRASHCreateManager(attached.device(), &status));
  ASSERT_TRUE(crash) << "status " << status;

  AFCFileInfo_t totals{};
  EXPECT_EQ(CRASHGetDirectoryInfoEx(crash.get(), "/", &totals), c.result);
  TreeTotals expected = totals_of(crashes.path());
  EXPECT_EQ(totals.size, expected.bytes);
  EXPECT_EQ(totals.file_count, expected.files);
  EXPECT_EQ(totals.dir_count, expected.directories);
}

INSTANTIATE_TEST_SUITE_P(
    Ages, CrashReports,
    testing::Values(CrashCase{"AnHourOld", true, kHour, -3},
                    CrashCase{"EightDaysOld", true, 8 * kDay, 0},
                    CrashCase{"None", false, 0, 0}),
    [](const testing::TestParamInfo<CrashCase> &info) {
      return std::string(info.param.name);
    });

// A phone keeps a new report aside until the crash-report mover runs; the
// library runs it before it copies, so the report counts.
TEST(CrashReportMover, BringsNewReportsIn) {
  TempDir served;
  TempDir crashes;
  TempDir staging;
  write_pattern_file(crashes / "JetsamEvent-2024-01-02.ips", 700, 2);
  std::string report = staging / "stacks+backboardd-2024-01-03.ips";
  write_pattern_file(report, 999, 3);
  set_age(report, kHour);

  AttachedDevice attached({"--afc-root", served.path(), "--crash-root",
                           crashes.path(), "--crash-staging", staging.path()});
  int status = 0;
  AfcConnection crash(CRASHCreateManager(attached.device(), &status));
  ASSERT_TRUE(crash) << "status " << status;
  AFCFileInfo_t totals{};
  EXPECT_EQ(CRASHGetDirectoryInfoEx(crash.get(), "/", &totals), -3);
  EXPECT_EQ(totals.file_count, 2);
  EXPECT_EQ(totals.size, 700 + 999);
  EXPECT_FALSE(exists(report));
}

// A phone's mover may take seconds before it has moved the new reports and
// says "ping"; the library waits for it, so the reports count. 8 s is
// longer than the library once waited.
class SlowMover : public testing::TestWithParam<const char *> {};

TEST_P(SlowMover, ItsReportsAreNotMissed) {
  TempDir served;
  TempDir crashes;
  TempDir staging;
  std::string report = staging / "stacks+backboardd-2024-01-03.ips";
  write_pattern_file(report, 999, 3);
  set_age(report, kHour);
  AttachedDevice attached({"--afc-root", served.path(), "--crash-root",
                           crashes.path(), "--crash-staging", staging.path(),
                           "--mover-delay", GetParam()});
  int status = 0;
  AfcConnection crash(CRASHCreateManager(attached.device(), &status));
  ASSERT_TRUE(crash) << "status " << status;
  AFCFileInfo_t totals{};
  EXPECT_EQ(CRASHGetDirectoryInfoEx(crash.get(), "/", &totals), -3);
  EXPECT_EQ(totals.file_count, 1);
  EXPECT_FALSE(exists(report));
}

INSTANTIATE_TEST_SUITE_P(Delays, SlowMover, testing::Values("3", "8"),
                         [](const testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param) + "s";
                         });

// A mover that never says "ping" holds the host up for the library's bound
// and no longer; the copy service then opens as usual.
TEST(CrashReportMover, ASilentMoverDelaysTheCopyByTheBoundOnly) {
  TempDir served;
  TempDir crashes;
  write_pattern_file(crashes / "JetsamEvent-2024-01-02.ips", 700, 2);
  AttachedDevice attached({"--afc-root", served.path(), "--crash-root",
                           crashes.path(), "--fault", "silent-mover"});
  ASSERT_EQ(IOSConnect(attached.device()), 0); // the session is open
  int status = 0;
  Stopwatch watch;
  AfcConnection crash(CRASHCreateManager(attached.device(), &status));
  Seconds took = watch.elapsed();
  ASSERT_TRUE(crash) << "status " << status;
  EXPECT_GE(took, kMoverBound);
  // The copy service's start still follows the wait, inside the slack.
  lumafex_testing::expect_within_bound(took, kMoverBound);
  AFCFileInfo_t totals{};
  EXPECT_EQ(CRASHGetDirectoryInfoEx(crash.get(), "/", &totals), 0);
  EXPECT_EQ(totals.file_count, 1);
}

} // namespace
} // namespace lumafex_e2e

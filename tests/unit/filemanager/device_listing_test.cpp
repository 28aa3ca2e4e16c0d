// SPDX-License-Identifier: LGPL-2.1-or-later
// Totals of device trees: AFCGetDirectoryInfoEx and CRASHGetDirectoryInfoEx.
#include <ctime>
#include <functional>
#include <limits>

#include "trees_support.h"

namespace lumafex_filemanager_test {
namespace {

class DeviceListingTest : public FakeDeviceTest {
protected:
  // /top holds a(1) b(2) .h(8), a link (16) and d/ with z(4); /f is a file of
  // 32 bytes; /empty is an empty directory.
  static void add_sample_tree() {
    tree().add_file("/top/a", "x");
    tree().add_file("/top/b", "xx");
    tree().add_file("/top/.h", std::string(8, 'x'));
    tree().add_special("/top/link", "S_IFLNK", 16);
    tree().add_file("/top/d/z", "xxxx");
    tree().add_file("/f", std::string(32, 'x'));
    tree().add_dir("/empty");
  }

  // /r lists a(1), d/ with z(4), and b(2), in that order.
  static void add_ordered_tree() {
    tree().add_file("/r/a", "x");
    tree().add_file("/r/d/z", "xxxx");
    tree().add_file("/r/b", "xx");
    tree().set_listing("/r", {"a", "d", "b"});
  }
};

struct Totals {
  long long size;
  unsigned files;
  unsigned dirs;
};

void expect_totals(const AFCFileInfo_t &record, const Totals &expected) {
  EXPECT_EQ(record.size, expected.size);
  EXPECT_EQ(record.file_count, expected.files);
  EXPECT_EQ(record.dir_count, expected.dirs);
}

TEST_F(DeviceListingTest, AddsTheTotalsOfTheTree) {
  struct Case {
    const char *path;
    int result;
    Totals totals;
  };
  const Case cases[] = {
      {"/top", 0, {31, 5, 1}}, // the link counts as a file, unfollowed
      {"/top/", 0, {31, 5, 1}},
      {"/top\\", 0, {31, 5, 1}},
      {"/top//", 0, {31, 5, 1}},
      {"/top/d", 0, {4, 1, 0}},
      {"/f", 0, {32, 1, 0}},
      {"/empty", 0, {0, 0, 0}}, // counted, then taken out again
      {"/missing", fake::kAFCNotFound, {0, 0, 0}},
  };
  add_sample_tree();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    AFCFileInfo_t totals = zeroed_record();
    EXPECT_EQ(AFCGetDirectoryInfoEx(connection, c.path, &totals), c.result);
    expect_totals(totals, c.totals);
  }
}

TEST_F(DeviceListingTest, ReadsEachListingToItsEndBeforeLookingAtChildren) {
  add_ordered_tree();
  AFCFileInfo_t totals = zeroed_record();
  ASSERT_EQ(AFCGetDirectoryInfoEx(connection, "/r", &totals), 0);
  const std::string read = "AFCDirectoryRead";
  EXPECT_EQ(trace({"AFCFileInfoOpen", "AFCDirectoryOpen", "AFCDirectoryRead",
                   "AFCDirectoryClose"}),
            (std::vector<std::string>{
                "AFCFileInfoOpen /r", "AFCDirectoryOpen /r", read, read, read,
                read, read, read, "AFCDirectoryClose", "AFCFileInfoOpen /r/b",
                "AFCFileInfoOpen /r/d", "AFCDirectoryOpen /r/d", read, read,
                read, read, "AFCDirectoryClose", "AFCFileInfoOpen /r/d/z",
                "AFCFileInfoOpen /r/a"}));
}

TEST_F(DeviceListingTest, JoinsChildrenWithOneSlashAfterTrimmingOneSeparator) {
  struct Case {
    const char *root;
    std::vector<std::string> asked;
    unsigned dirs;
  };
  const Case cases[] = {
      {"/r\\", {"AFCFileInfoOpen /r", "AFCFileInfoOpen /r/x"}, 0},
      {"/r//", {"AFCFileInfoOpen /r/", "AFCFileInfoOpen /r//x"}, 0},
      {"/",
       {"AFCFileInfoOpen ", "AFCFileInfoOpen /r", "AFCFileInfoOpen /r/x"},
       1},
      {"",
       {"AFCFileInfoOpen ", "AFCFileInfoOpen /r", "AFCFileInfoOpen /r/x"},
       1},
  };
  tree().add_file("/r/x", "x");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.root);
    fake::clear_calls();
    AFCFileInfo_t totals = zeroed_record();
    EXPECT_EQ(AFCGetDirectoryInfoEx(connection, c.root, &totals), 0);
    EXPECT_EQ(trace({"AFCFileInfoOpen"}), c.asked);
    expect_totals(totals, {1, 1, c.dirs});
  }
}

TEST_F(DeviceListingTest, AddsOnTopOfTheRecordAndNeverWrapsTheDirectoryCount) {
  struct Case {
    const char *path;
    unsigned dirs_before;
    unsigned dirs_after;
  };
  const Case cases[] = {
      {"/f", 5, 4},                     // lowered even when the start is a file
      {"/f", 0, 0},                     // never below 0
      {"/f", 0x80000000u, 0x80000000u}, // negative as a 32-bit count: kept
      {"/top", 2, 3},
  };
  add_sample_tree();
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.dirs_before));
    AFCFileInfo_t totals = zeroed_record();
    std::strcpy(totals.reserved_text, "host's");
    std::strcpy(totals.ifmt, "kept");
    totals.size = 100;
    totals.file_count = 10;
    totals.dir_count = c.dirs_before;
    ASSERT_EQ(AFCGetDirectoryInfoEx(connection, c.path, &totals), 0);
    EXPECT_EQ(totals.dir_count, c.dirs_after);
    EXPECT_GT(totals.size, 100);
    EXPECT_GT(totals.file_count, 10u);
    EXPECT_STREQ(totals.reserved_text, "host's");
    EXPECT_STREQ(totals.ifmt, "kept");
  }
}

TEST_F(DeviceListingTest, SizesTooLargeToAddStopAtTheLargestTotal) {
  // A device may give any size; summing two of the largest must not wrap.
  const std::string largest = "9223372036854775807";
  tree().add_file("/big/a", "a");
  tree().add_file("/big/b", "b");
  for (const char *name : {"/big/a", "/big/b"})
    tree().set_info(name, {{"st_size", largest}, {"st_ifmt", "S_IFREG"}});
  for (long long before : {0LL, 100LL, -5LL}) {
    SCOPED_TRACE(before);
    AFCFileInfo_t totals = zeroed_record();
    totals.size = before;
    ASSERT_EQ(AFCGetDirectoryInfoEx(connection, "/big", &totals), 0);
    EXPECT_EQ(totals.size, std::numeric_limits<long long>::max());
    EXPECT_EQ(totals.file_count, 2u);
  }
}

TEST_F(DeviceListingTest, StopsAtTheFirstFailingRequestKeepingPartialTotals) {
  // The walk goes /r, /r/b, /r/d, /r/d/z, /r/a.
  struct Case {
    const char *name;
    std::function<void()> script;
    int result;
    Totals totals;
  };
  const Case cases[] = {
      {"root info",
       [] { fake::fail_path("AFCFileInfoOpen", "/r", 8); },
       8,
       {0, 0, 0}},
      {"deep info",
       [] { fake::fail_path("AFCFileInfoOpen", "/r/d/z", 8); },
       8,
       {2, 1, 1}},
      {"directory open",
       [] { fake::fail_path("AFCDirectoryOpen", "/r/d", 5); },
       5,
       {2, 1, 1}},
      {"read inside d",
       [] { tree().fail_listing_read("/r/d", 3, 20); },
       20,
       {2, 1, 1}},
      {"read in the root after a",
       [] { tree().fail_listing_read("/r", 4, 20); },
       20,
       {0, 0, 0}},
      // A scripted failure leaves the fake's handle open, so this case is
      // not checked for leaks.
      {"close is ignored",
       [] { fake::fail("AFCDirectoryClose", 7); },
       0,
       {7, 3, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    connection = fake::open_afc(tree());
    add_ordered_tree();
    c.script();
    AFCFileInfo_t totals = zeroed_record();
    EXPECT_EQ(AFCGetDirectoryInfoEx(connection, "/r", &totals), c.result);
    expect_totals(totals, c.totals);
    if (c.result != 0) {
      EXPECT_EQ(fake::open_handle_count(), 0u);
    }
  }
  fake::reset();
}

TEST_F(DeviceListingTest, OpensNoDirectoryItCannotReadAndClosesEveryOther) {
  add_ordered_tree();
  fake::fail_path("AFCDirectoryOpen", "/r/d", 5);
  AFCFileInfo_t totals = zeroed_record();
  EXPECT_EQ(AFCGetDirectoryInfoEx(connection, "/r", &totals), 5);
  EXPECT_EQ(
      trace({"AFCDirectoryOpen", "AFCDirectoryClose"}),
      (std::vector<std::string>{"AFCDirectoryOpen /r", "AFCDirectoryClose",
                                "AFCDirectoryOpen /r/d"}));
}

TEST_F(DeviceListingTest, RefusesMissingAndOverlongArguments) {
  tree().add_file("/f", "x");
  AFCFileInfo_t totals = zeroed_record();
  EXPECT_EQ(AFCGetDirectoryInfoEx(connection, "/f", nullptr), -1);
  EXPECT_EQ(CRASHGetDirectoryInfoEx(connection, nullptr, &totals), -1);
  EXPECT_EQ(AFCGetDirectoryInfoEx(connection, nullptr, &totals), -1);
  EXPECT_EQ(AFCGetDirectoryInfoEx(nullptr, "/f", &totals), -1);
  EXPECT_EQ(CRASHGetDirectoryInfoEx(nullptr, "/f", &totals), -1);
  std::string longest(4095, 'a'), too_long(4096, 'a');
  longest[0] = too_long[0] = '/';
  EXPECT_EQ(AFCGetDirectoryInfoEx(connection, too_long.c_str(), &totals), -1);
  EXPECT_EQ(CRASHGetDirectoryInfoEx(connection, too_long.c_str(), &totals), -1);
  EXPECT_TRUE(fake::calls().empty());
  expect_totals(totals, {0, 0, 0});
  // The longest path that fits is asked for as it is.
  EXPECT_EQ(AFCGetDirectoryInfoEx(connection, longest.c_str(), &totals),
            fake::kAFCNotFound);
  EXPECT_EQ(trace({"AFCFileInfoOpen"}),
            (std::vector<std::string>{"AFCFileInfoOpen " + longest}));
}

TEST_F(DeviceListingTest, RefusesListedNamesThatAreNotOnePathComponent) {
  // Without the check an empty name names the directory again, forever.
  const std::vector<std::string> cases[] = {
      {"a/b"}, {"../../etc"}, {"/"}, {"x", ""}, {""}};
  for (const std::vector<std::string> &names : cases) {
    SCOPED_TRACE(::testing::PrintToString(names));
    fake::reset();
    connection = fake::open_afc(tree());
    tree().add_file("/r/x", "x");
    tree().add_file("/r/a/b", "x");
    tree().set_listing("/r", names);
    AFCFileInfo_t totals = zeroed_record();
    EXPECT_EQ(AFCGetDirectoryInfoEx(connection, "/r", &totals), -1);
    EXPECT_EQ(trace({"AFCFileInfoOpen"}),
              (std::vector<std::string>{"AFCFileInfoOpen /r"}));
    EXPECT_EQ(fake::open_handle_count(), 0u);
  }
}

// A device that lists a directory inside every directory must not keep the
// walk going: a child whose path would not fit a device path buffer ends it.
TEST_F(DeviceListingTest, StopsBeforeAPathLongerThanAnyDevicePath) {
  const std::string name(200, 'n');
  std::string deepest = "/r";
  while (deepest.size() < 5000)
    deepest += "/" + name;
  tree().add_dir(deepest);
  AFCFileInfo_t totals = zeroed_record();
  EXPECT_EQ(AFCGetDirectoryInfoEx(connection, "/r", &totals), -1);
  for (const std::string &line : trace({"AFCFileInfoOpen"}))
    EXPECT_LT(line.size(), 4096u + std::string("AFCFileInfoOpen ").size());
  EXPECT_EQ(fake::open_handle_count(), 0u);
}

// ---- The crash-report walk ------------------------------------------------

constexpr long long kDay = 86400;
constexpr long long kNanosPerSecond = 1000000000LL;

class CrashListingTest : public DeviceListingTest {
protected:
  // Builds a fresh tree with `build(now)` and walks it from `root`, until the
  // clock stays in one second for the whole attempt: the library reads the
  // clock itself, and ages set up against another second would be off by 1.
  int walk_at_one_second(const std::function<void(long long now)> &build,
                         const char *root = "/",
                         AFCFileInfo_t *totals = nullptr) {
    for (int attempt = 0;; ++attempt) {
      fake::reset();
      connection = fake::open_afc(tree());
      if (totals != nullptr)
        *totals = zeroed_record();
      time_t now = time(nullptr);
      build(now);
      int result = CRASHGetDirectoryInfoEx(connection, root, totals);
      if (time(nullptr) == now || attempt == 5)
        return result;
    }
  }

  static void add_report(const std::string &path, long long now,
                         long long age_seconds) {
    tree().add_file(path, "report", (now - age_seconds) * kNanosPerSecond);
  }
};

TEST_F(CrashListingTest, TellsAReportLessThanSevenDaysOld) {
  struct Report {
    const char *path;
    long long age_seconds;
  };
  struct Case {
    const char *name;
    std::vector<Report> reports;
    int result;
  };
  const Case cases[] = {
      {"exactly seven days", {{"/stacks+backboardd-1.ips", 7 * kDay}}, 0},
      {"a second less", {{"/stacks+backboardd-1.ips", 7 * kDay - 1}}, -3},
      {"just now", {{"/stacks+backboardd-1.ips", 0}}, -3},
      {"only the newest decides",
       {{"/stacks+backboardd-1.ips", 30 * kDay},
        {"/stacks+backboardd-2.ips", kDay}},
       -3},
      {"a future report hides older ones",
       {{"/stacks+backboardd-1.ips", -kDay},
        {"/stacks+backboardd-2.ips", 2 * kDay}},
       0},
      {"letter case counts", {{"/Stacks+Backboardd-1.ips", 0}}, 0},
      {"other reports do not count", {{"/stacks+SpringBoard-1.ips", 0}}, 0},
      {"below a matching directory",
       {{"/stacks+backboardd/logs/report.ips", kDay}},
       -3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int result = walk_at_one_second([&](long long now) {
      for (const Report &r : c.reports)
        add_report(r.path, now, r.age_seconds);
    });
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(CrashListingTest, ADirectoryIsNeverTestedItself) {
  int result = walk_at_one_second([](long long now) {
    tree().add_dir("/stacks+backboardd");
    tree().set_mtime("/stacks+backboardd", now * kNanosPerSecond);
  });
  EXPECT_EQ(result, 0);
}

TEST_F(CrashListingTest, ATimeThatIsNotWholeSecondsOfDigitsNeverCounts) {
  struct Case {
    const char *name;
    std::function<std::string(long long now)> mtime;
    int result;
  };
  const Case cases[] = {
      {"recent digits",
       [](long long now) { return std::to_string(now) + "000000000"; }, -3},
      {"empty", [](long long) { return std::string(); }, 0},
      {"letters",
       [](long long now) { return std::to_string(now) + "00000000x"; }, 0},
      {"signed",
       [](long long now) { return "-" + std::to_string(now) + "000000000"; },
       0},
      {"below a second", [](long long) { return std::string("999999999"); }, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int result = walk_at_one_second([&](long long now) {
      tree().add_file("/stacks+backboardd.ips", "report");
      tree().set_info("/stacks+backboardd.ips", {{"st_size", "6"},
                                                 {"st_ifmt", "S_IFREG"},
                                                 {"st_mtime", c.mtime(now)}});
    });
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(CrashListingTest, ARecentReportOutweighsALaterFailure) {
  struct Case {
    std::vector<std::string> listing; // the walk takes the last one first
    int result;
  };
  const Case cases[] = {
      {{"broken", "stacks+backboardd.ips"}, -3},
      {{"stacks+backboardd.ips", "broken"}, fake::kAFCNotFound},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.listing.back());
    int result = walk_at_one_second(
        [&](long long now) {
          add_report("/c/stacks+backboardd.ips", now, kDay);
          tree().add_file("/c/broken", "x");
          tree().set_listing("/c", c.listing);
          fake::fail_path("AFCFileInfoOpen", "/c/broken", fake::kAFCNotFound);
        },
        "/c");
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(CrashListingTest,
       CountsLikeTheDeviceListingAndWritesNothingWithoutARecord) {
  auto build = [](long long now) {
    add_sample_tree();
    add_report("/top/d/stacks+backboardd.ips", now, kDay);
  };
  AFCFileInfo_t crash_totals;
  EXPECT_EQ(walk_at_one_second(build, "/top", &crash_totals), -3);
  EXPECT_EQ(walk_at_one_second(build, "/top", nullptr), -3);

  AFCFileInfo_t device_totals = zeroed_record();
  ASSERT_EQ(AFCGetDirectoryInfoEx(connection, "/top", &device_totals), 0);
  EXPECT_EQ(std::memcmp(&crash_totals, &device_totals, sizeof crash_totals), 0);
  expect_totals(crash_totals, {37, 6, 1});
}

} // namespace
} // namespace lumafex_filemanager_test

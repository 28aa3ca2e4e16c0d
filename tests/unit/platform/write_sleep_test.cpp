// SPDX-License-Identifier: LGPL-2.1-or-later
// When an upload past its write window sleeps for its statuses, and for
// how long: only where several statuses come during the sleep, never under
// 1 ms nor over 50 ms.
#include <gtest/gtest.h>

#include "write_sleep.h"

namespace lumafex::imobiledevice {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kWindow = 256 * kKiB;
// A phone's USB 2 upload: 22 MB/s, a round trip of 1.2 ms.
constexpr double kUsb2Rate = 22e6;
constexpr double kUsb2RoundTrip = 0.0012;

struct Case {
  const char *name;
  WritesPastWindow writes;
  bool sleeps;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class WriteSleep : public testing::TestWithParam<Case> {};

TEST_P(WriteSleep, SleepsOnlyWhereSeveralStatusesComeMeanwhile) {
  const double seconds = write_sleep_seconds(GetParam().writes);
  if (!GetParam().sleeps) {
    EXPECT_EQ(seconds, 0);
    return;
  }
  EXPECT_GE(seconds, 0.001);
  EXPECT_LE(seconds, 0.05);
}

const Case kCases[] = {
    // Small files: many statuses, one wake for them.
    {"SmallWritesOnUsb2",
     {4 * kKiB, 300 * kKiB, kWindow, kUsb2Rate, kUsb2RoundTrip},
     true},
    // A large file's writes: the oldest status alone is what a sleep would
    // wait for, and sleeping idled the link through a daemon.
    {"OneMebibyteWritesOnUsb2",
     {1024 * kKiB, 1024 * kKiB, kWindow, kUsb2Rate, kUsb2RoundTrip},
     false},
    {"OldestWriteCoversWhatIsWaitedFor",
     {200 * kKiB, 300 * kKiB, kWindow, kUsb2Rate, kUsb2RoundTrip},
     false},
    // A slow link: the sleep is bounded.
    {"SmallWritesOnASlowLink",
     {4 * kKiB, 1024 * kKiB, kWindow, 1e6, 0.01},
     true},
    // A fast link carries it all in well under a millisecond.
    {"FastLink", {4 * kKiB, 300 * kKiB, kWindow, 1e9, 50e-6}, false},
    {"RateNotYetMeasured", {4 * kKiB, 300 * kKiB, kWindow, 0, 0}, false},
    // The window holds no more than a round trip's worth: no room to sleep.
    {"WindowOfARoundTrip",
     {4 * kKiB, 300 * kKiB, kWindow, kUsb2Rate, 0.05},
     false},
};

INSTANTIATE_TEST_SUITE_P(Uploads, WriteSleep, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) {
                           return std::string(info.param.name);
                         });

TEST(WriteSleep, ASlowLinksSleepIsAtMostFiftyMilliseconds) {
  EXPECT_EQ(write_sleep_seconds({4 * kKiB, 1024 * kKiB, kWindow, 1e6, 0.01}),
            0.05);
}

} // namespace
} // namespace lumafex::imobiledevice

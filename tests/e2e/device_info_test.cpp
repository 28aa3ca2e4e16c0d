// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading device properties of every kind the device gives, including a
// key it does not know.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

const char kDeviceName[] = "Zoë’s iPhone 日本 📱";

struct InfoCase {
  const char *name;
  std::vector<std::string> arguments;
  const char *password_protected;
};

void PrintTo(const InfoCase &c, std::ostream *out) { *out << c.name; }

class DeviceInfo : public testing::TestWithParam<InfoCase> {};

TEST_P(DeviceInfo, ReadsEachKeyAsText) {
  TempDir served;
  std::vector<std::string> arguments = {
      "--afc-root", served.path(),
      "--value",    std::string("DeviceName=") + kDeviceName,
      "--value",    "UniqueChipID=1234567890123"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(),
                   GetParam().arguments.end());
  AttachedDevice attached(arguments);

  const char *keys[] = {
      "DeviceName",        "NoSuchKey",    "ProductType",     "UniqueChipID",
      "PasswordProtected", "SerialNumber", "DevicePublicKey", nullptr};
  char *values[8] = {};
  EXPECT_EQ(GetDeviceInfo(attached.device(), keys, values), 0);

  const char *expected[] = {kDeviceName,
                            nullptr,
                            "iPhone9,1",
                            "1234567890123",
                            GetParam().password_protected,
                            "VDEV00000001"};
  for (size_t i = 0; i < 6; ++i) {
    if (expected[i] == nullptr)
      EXPECT_EQ(values[i], nullptr) << keys[i];
    else
      EXPECT_STREQ(values[i], expected[i]) << keys[i];
  }
  // Data comes back as base64: the device's key is PEM text.
  ASSERT_NE(values[6], nullptr);
  EXPECT_EQ(std::string(values[6]).rfind("LS0tLS1CRUdJTi", 0), 0u)
      << values[6]; // "-----BEGIN"
  // A missing value sits in the middle of the list, where FreeDeviceInfo
  // would stop; the host frees each string itself.
  for (char *value : values)
    free(value);

  // The call ends its session and disconnects: the next bring-up starts
  // from the beginning.
  CapturedStdout output;
  IOSConnect(attached.device());
  EXPECT_EQ(output.text().rfind("[RET]AMDeviceConnect() = 0\n", 0), 0u)
      << output.text();
}

INSTANTIATE_TEST_SUITE_P(LockStates, DeviceInfo,
                         testing::Values(InfoCase{"Unlocked", {}, "false"},
                                         InfoCase{
                                             "Locked", {"--locked"}, "true"}),
                         [](const testing::TestParamInfo<InfoCase> &info) {
                           return std::string(info.param.name);
                         });

} // namespace
} // namespace lumafex_e2e

namespace lumafex_e2e {
namespace {

// Real numbers and dates reach the host as text: the device's clock, its
// offset from UTC, a real without an exact binary form and a date value.
// The clock the virtual device reads for TimeIntervalSince1970, to the
// nanosecond. time() would not do: it reads a coarser copy of the clock,
// which can still show the last second a few milliseconds into the next,
// so a value the device read just after a second began could lie past
// "after" and its one second of grace.
double device_clock_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// An XML plist may carry a real with six decimals only.
constexpr double kPlistRealRounding = 1e-6;

TEST(DeviceInfoKinds, RealsAndDatesComeBackAsNumbers) {
  TempDir served;
  AttachedDevice attached({"--afc-root", served.path(), "--value",
                           "LastBackupDate:date=2026-01-31T12:00:00Z",
                           "--value", "Ratio:real=0.1"});
  const char *keys[] = {"TimeIntervalSince1970", "TimeZoneOffsetFromUTC",
                        "LastBackupDate", "Ratio", nullptr};
  char *values[5] = {}; // FreeDeviceInfo stops at the first null entry
  double before = device_clock_now();
  EXPECT_EQ(GetDeviceInfo(attached.device(), keys, values), 0);
  double after = device_clock_now();

  ASSERT_NE(values[0], nullptr);
  char *end = nullptr;
  double clock = strtod(values[0], &end);
  EXPECT_EQ(*end, '\0') << values[0];
  // Read between the two, give or take how the device's plist rounds it.
  EXPECT_GE(clock, before - kPlistRealRounding) << values[0];
  EXPECT_LE(clock, after + kPlistRealRounding) << values[0];
  EXPECT_STREQ(values[1], "3600");
  // Dates count seconds from 2001-01-01.
  EXPECT_STREQ(values[2], "791553600");
  // As many digits as it takes to read the same double back.
  EXPECT_STREQ(values[3], "0.10000000000000001");
  FreeDeviceInfo(values);
}

// Without a session (a locked device that cannot pair) a phone gives only
// its small set of values: the model and name, not the serial number.
TEST(DeviceInfoKinds, WithoutASessionOnlyThePublicValues) {
  TempDir served;
  AttachedDevice attached(
      {"--afc-root", served.path(), "--locked", "--unpaired"});
  const char *keys[] = {"ProductType", "UniqueDeviceID", "SerialNumber",
                        nullptr};
  char *values[3] = {};
  EXPECT_EQ(GetDeviceInfo(attached.device(), keys, values), 0);
  EXPECT_STREQ(values[0], "iPhone9,1");
  EXPECT_NE(values[1], nullptr);
  EXPECT_EQ(values[2], nullptr);
  for (char *value : values)
    free(value);
}

} // namespace
} // namespace lumafex_e2e

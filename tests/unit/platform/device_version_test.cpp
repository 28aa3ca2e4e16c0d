// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading the device's ProductVersion into libimobiledevice's encoding, by
// which the bring-up decides whether to send ValidatePair.
#include <gtest/gtest.h>

#include "device_version.h"

namespace lumafex::imobiledevice {
namespace {

TEST(DeviceVersion, ReadsMajorMinorAndPatch) {
  struct Case {
    const char *text;
    int code;
  } cases[] = {
      {"15.4.1", 0x0f0401},
      {"8.0", 0x080000},
      {"6.1.6", 0x060106},
      {"17.0.3 ", 0x110003},
      {"10.3.4beta", 0x0a0304},
      {"26.2", 0x1a0200},
      {"17", 0},
      {"", 0},
      {"iOS 17.1", 0},
      {nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(parse_version(c.text), c.code);
  }
}

// ValidatePair goes only to systems before iOS 7 and to a device whose
// version is unknown (0).
TEST(DeviceVersion, ValidatePairOnlyBeforeIos7) {
  EXPECT_LE(parse_version("6.1.6"), kLastVersionWithValidatePair);
  EXPECT_LE(0, kLastVersionWithValidatePair);
  EXPECT_GT(parse_version("7.0"), kLastVersionWithValidatePair);
  EXPECT_GT(parse_version("11.0"), kLastVersionWithValidatePair);
}

} // namespace
} // namespace lumafex::imobiledevice

// SPDX-License-Identifier: LGPL-2.1-or-later
// Into and out of recovery mode, and naming recovery and DFU devices from
// the product table.
#include <cstring>

#include "device_test_support.h"

namespace lumafex_device_test {
namespace {

// The statuses the two platform calls are made to return; 0 leaves a call as it is.
struct EnterCase {
  int32_t connect_status;
  int32_t enter_status;
};

class IntoRecoveryTest : public DeviceTest,
                         public ::testing::WithParamInterface<EnterCase> {};

TEST_P(IntoRecoveryTest, ConnectsThenReturnsTheRequestsStatus) {
  AMDeviceRef device = fake::add_device("phone");
  if (GetParam().connect_status != 0)
    fake::fail("AMDeviceConnect", GetParam().connect_status);
  if (GetParam().enter_status != 0)
    fake::fail("AMDeviceEnterRecovery", GetParam().enter_status);

  int result = 0;
  EXPECT_EQ(printed_by([&] { result = intorecovery(device); }), "");
  // The connect status is not what comes back: the result is that of the recovery request.
  EXPECT_EQ(result, GetParam().enter_status);
  // Both calls are expected in every row, so a failed connect does not keep the recovery request
  // from being made. Only these two names are picked out; other calls would not show here.
  EXPECT_EQ(fake::calls_of({"AMDeviceConnect", "AMDeviceEnterRecovery"}),
            (std::vector<std::string>{"AMDeviceConnect(phone)",
                                      "AMDeviceEnterRecovery(phone)"}));
}

// The second row fails the request alone; in the third both calls fail with the same status.
INSTANTIATE_TEST_SUITE_P(
    Statuses, IntoRecoveryTest,
    ::testing::Values(EnterCase{0, 0}, EnterCase{0, -402653170},
                      EnterCase{fake::kNotConnected, fake::kNotConnected}));

// As in `EnterCase`, 0 means that the call is not made to fail.
struct RebootCase {
  int32_t auto_boot_status;
  int32_t reboot_status;
};

class OutRecoveryTest : public DeviceTest,
                        public ::testing::WithParamInterface<RebootCase> {};

TEST_P(OutRecoveryTest, TurnsAutoBootOnThenReturnsTheRebootStatus) {
  AMRecoveryDeviceRef device = fake::add_recovery_device(0x00008930, false);
  if (GetParam().auto_boot_status != 0)
    fake::fail("AMRecoveryModeDeviceSetAutoBoot", GetParam().auto_boot_status);
  if (GetParam().reboot_status != 0)
    fake::fail("AMRecoveryModeDeviceReboot", GetParam().reboot_status);

  // Only the reboot's status comes back. In the row {3, 0} setting auto-boot fails with 3, and the
  // result is still 0.
  EXPECT_EQ(outrecovery(device), GetParam().reboot_status);
  // The device is shown by its code in decimal: 0x00008930 is 35120. The 1 turns auto-boot on, and
  // that has to be requested before the reboot.
  EXPECT_EQ(fake::calls_of({"AMRecoveryModeDeviceSetAutoBoot",
                            "AMRecoveryModeDeviceReboot"}),
            (std::vector<std::string>{
                "AMRecoveryModeDeviceSetAutoBoot(recovery:35120, 1)",
                "AMRecoveryModeDeviceReboot(recovery:35120)"}));
}

INSTANTIATE_TEST_SUITE_P(Statuses, OutRecoveryTest,
                         ::testing::Values(RebootCase{0, 0}, RebootCase{0, 5},
                                           RebootCase{3, 0}));

// Checks the effect on the device where the test above checks the calls: the flag stays on
// afterwards and there is exactly one reboot.
TEST_F(DeviceTest, OutRecoveryLeavesAutoBootOnAndReboots) {
  AMRecoveryDeviceRef device = fake::add_recovery_device(0x00008930, false);
  EXPECT_EQ(outrecovery(device), 0);
  EXPECT_TRUE(fake::recovery_state(device).auto_boot);
  EXPECT_EQ(fake::recovery_state(device).reboots, 1);
}

struct ProductCase {
  uint32_t code;
  // The kind of device the fake creates. The lookup is not told this; it goes by `mode`.
  bool dfu;
  // 5 asks the recovery call and 3 the DFU call, the codes the event hub reports when such a
  // device connects. The other modes tried here ask nothing and give -2.
  int mode;
  int result;
  const char *product_type; // null: the buffer stays untouched
  std::vector<std::string> calls;
};

class ProductTypeTest : public DeviceTest,
                        public ::testing::WithParamInterface<ProductCase> {};

TEST_P(ProductTypeTest, LooksTheReportedCodeUp) {
  const ProductCase &row = GetParam();
  AMRecoveryDeviceRef device = fake::add_recovery_device(row.code, row.dfu);
  // Bigger than the 11 bytes a product type needs, to see that nothing past
  // the text's NUL is written.
  char buffer[16];
  // The filler makes each byte that was written stand out from those left alone.
  std::memset(buffer, '#', sizeof buffer);

  EXPECT_EQ(GetOtherModeProductType(device, row.mode, buffer), row.result);
  // The whole call list is compared, so asking the wrong kind of device, or asking twice, fails.
  EXPECT_EQ(fake::call_names(), row.calls);
  if (row.product_type == nullptr) {
    // An untouched buffer has no NUL, so it is compared by its size and not as a C string.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, '#'));
  } else {
    // For "iPhone3,1" the length is 9: the NUL sits at index 9 and the 16 - 9 - 1 = 6 bytes after
    // it must still be '#'.
    size_t length = std::strlen(row.product_type);
    EXPECT_STREQ(buffer, row.product_type);
    EXPECT_EQ(std::string(buffer + length + 1, sizeof buffer - length - 1),
              std::string(sizeof buffer - length - 1, '#'));
  }
}

const std::vector<std::string> kAskDfu = {"AMDFUModeDeviceGetProductType"};
const std::vector<std::string> kAskRecovery = {
    "AMRecoveryModeDeviceGetProductType"};
// For modes that are refused before the device is asked.
const std::vector<std::string> kAskNothing = {};

// 0x00008930 and 0x02008930 differ only in the top byte and name an iPhone and an iPad, while
// iPhone1,1 is found under two codes. Code 0 equals the table terminator's code and must still
// give -2, since that entry has no name to copy. The last four rows use a known code, so the mode
// alone is the reason for their refusal.
INSTANTIATE_TEST_SUITE_P(
    Codes, ProductTypeTest,
    ::testing::Values(
        ProductCase{0x00008930, false, 5, 0, "iPhone3,1", kAskRecovery},
        ProductCase{0x02008930, true, 3, 0, "iPad1,1", kAskDfu},
        ProductCase{0x12221100, false, 5, 0, "iPhone1,1", kAskRecovery},
        ProductCase{0x12801100, true, 3, 0, "iPhone1,1", kAskDfu},
        ProductCase{0x02008015, false, 5, 0, "iPhone10,1", kAskRecovery},
        ProductCase{0x0e008015, true, 3, 0, "iPhone10,6", kAskDfu},
        // All 32 bits count: the chip id alone is no match.
        ProductCase{0x00008015, false, 5, -2, nullptr, kAskRecovery},
        ProductCase{0x12345678, true, 3, -2, nullptr, kAskDfu},
        ProductCase{0, false, 5, -2, nullptr, kAskRecovery},
        ProductCase{0x00008930, false, 6, -2, nullptr, kAskNothing},
        ProductCase{0x00008930, true, 4, -2, nullptr, kAskNothing},
        ProductCase{0x00008930, false, 1, -2, nullptr, kAskNothing},
        ProductCase{0x00008930, false, 0, -2, nullptr, kAskNothing}));

// Null arguments give -1, apart from the -2 for an unknown code or mode, and the empty call list
// shows that they are checked before the platform is asked.
TEST_F(DeviceTest, ProductTypeRefusesNullArgumentsBeforeAsking) {
  AMRecoveryDeviceRef device = fake::add_recovery_device(0x00008930, false);
  // Eleven bytes are just enough for the longest names looked up above, such as "iPhone10,1" with
  // its NUL.
  char buffer[11] = "untouched";
  EXPECT_EQ(GetOtherModeProductType(nullptr, 5, buffer), -1);
  EXPECT_EQ(GetOtherModeProductType(device, 5, nullptr), -1);
  EXPECT_EQ(GetOtherModeProductType(nullptr, 5, nullptr), -1);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(fake::call_names(), std::vector<std::string>{});
}

// Every row, in order, as the hosts that walk the table expect it; a row
// typed wrong would name the wrong product for a device in recovery.
struct Row {
  // Compared as a full 32-bit value; 0 is kept for the entry that ends the library's table.
  unsigned int product_code;
  const char *product_type;
};
// clang-format off
const Row kProductTable[] = {
    {0x12221100, "iPhone1,1"},
    {0x12801100, "iPhone1,1"},
    {0x12802100, "iPod1,1"},
    {0x12803100, "iPhone1,2"},
    {0x12222100, "iPod1,1"},
    {0x12223100, "iPhone1,2"},
    {0x00008720, "iPod2,1"},
    {0x00008920, "iPhone2,1"},
    {0x02008922, "iPod3,1"},
    {0x02008930, "iPad1,1"},
    {0x00008930, "iPhone3,1"},
    {0x08008930, "iPod4,1"},
    {0x10008930, "AppleTV2,1"},
    {0x06008930, "iPhone3,3"},
    {0x04008940, "iPad2,1"},
    {0x06008940, "iPad2,2"},
    {0x02008940, "iPad2,3"},
    {0x08008940, "iPhone4,1"},
    {0x06008942, "iPad2,4"},
    {0x00008945, "iPad3,1"},
    {0x02008945, "iPad3,2"},
    {0x04008945, "iPad3,3"},
    {0x08008942, "AppleTV3,1"},
    {0x00008947, "AppleTV3,2"},
    {0x04008930, "iPhone3,2"},
    {0x00008950, "iPhone5,1"},
    {0x02008950, "iPhone5,2"},
    {0x00008942, "iPod5,1"},
    {0x00008955, "iPad3,4"},
    {0x0a008942, "iPad2,5"},
    {0x0c008942, "iPad2,6"},
    {0x0e008942, "iPad2,7"},
    {0x02008955, "iPad3,5"},
    {0x04008955, "iPad3,6"},
    {0x00008960, "iPhone6,1"},
    {0x02008960, "iPhone6,2"},
    {0x0a008950, "iPhone5,3"},
    {0x0e008950, "iPhone5,4"},
    {0x10008960, "iPad4,1"},
    {0x12008960, "iPad4,2"},
    {0x14008960, "iPad4,3"},
    {0x0a008960, "iPad4,4"},
    {0x0c008960, "iPad4,5"},
    {0x0e008960, "iPad4,6"},
    {0x32008960, "iPad4,7"},
    {0x34008960, "iPad4,8"},
    {0x36008960, "iPad4,9"},
    {0x06007001, "iPad5,3"},
    {0x02007001, "iPad5,4"},
    {0x04007000, "iPhone7,1"},
    {0x06007000, "iPhone7,2"},
    {0x02007002, "Watch1,1"},
    {0x04007002, "Watch1,2"},
    {0x10007000, "iPod7,1"},
    {0x04008000, "iPhone8,1"},
    {0x04008003, "iPhone8,1"},
    {0x06008000, "iPhone8,2"},
    {0x06008003, "iPhone8,2"},
    {0x08007000, "iPad5,1"},
    {0x0a007000, "iPad5,2"},
    {0x10008001, "iPad6,7"},
    {0x12008001, "iPad6,8"},
    {0x34007000, "AppleTV5,3"},
    {0x08008001, "iPad6,3"},
    {0x0a008001, "iPad6,4"},
    {0x02008003, "iPhone8,4"},
    {0x02008000, "iPhone8,4"},
    {0x08008010, "iPhone9,1"},
    {0x0a008010, "iPhone9,2"},
    {0x0c008010, "iPhone9,3"},
    {0x0e008010, "iPhone9,4"},
    {0x10008003, "iPad6,11"},
    {0x12008003, "iPad6,12"},
    {0x0c008011, "iPad7,1"},
    {0x0e008011, "iPad7,2"},
    {0x04008011, "iPad7,3"},
    {0x06008011, "iPad7,4"},
    {0x02008015, "iPhone10,1"},
    {0x04008015, "iPhone10,2"},
    {0x06008015, "iPhone10,3"},
    {0x0a008015, "iPhone10,4"},
    {0x0c008015, "iPhone10,5"},
    {0x0e008015, "iPhone10,6"},
};
// clang-format on

TEST(ProductTable, HoldsEveryRowInOrderThenTheTerminator) {
  const size_t rows = sizeof kProductTable / sizeof kProductTable[0];
  // Pins the size of the expected table as well: with a row missing here, the terminator check
  // below would look at the wrong entry.
  ASSERT_EQ(rows, 83u);
  for (size_t i = 0; i < rows; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(irecv_devices[i].product_code, kProductTable[i].product_code);
    // Stops the test at a null name, so a library table that ends too early is not read past its
    // terminator.
    ASSERT_NE(irecv_devices[i].product_type, nullptr);
    EXPECT_STREQ(irecv_devices[i].product_type, kProductTable[i].product_type);
  }
  // Index 83, one past the last product. Both fields are checked, so a walk may end on the zero
  // code or on the null name.
  EXPECT_EQ(irecv_devices[rows].product_code, 0u);
  EXPECT_EQ(irecv_devices[rows].product_type, nullptr);
}

} // namespace
} // namespace lumafex_device_test

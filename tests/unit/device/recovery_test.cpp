// Into and out of recovery mode, and naming recovery and DFU devices from
// the product table.
#include <cstring>
#include <set>

#include "device_test_support.h"

namespace device_test {
namespace {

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
  EXPECT_EQ(result, GetParam().enter_status);
  EXPECT_EQ(fake::calls_of({"AMDeviceConnect", "AMDeviceEnterRecovery"}),
            (std::vector<std::string>{"AMDeviceConnect(phone)",
                                      "AMDeviceEnterRecovery(phone)"}));
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, IntoRecoveryTest,
    ::testing::Values(EnterCase{0, 0}, EnterCase{0, -402653170},
                      EnterCase{fake::kNotConnected, fake::kNotConnected}));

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

  EXPECT_EQ(outrecovery(device), GetParam().reboot_status);
  EXPECT_EQ(fake::calls_of({"AMRecoveryModeDeviceSetAutoBoot",
                            "AMRecoveryModeDeviceReboot"}),
            (std::vector<std::string>{
                "AMRecoveryModeDeviceSetAutoBoot(recovery:35120, 1)",
                "AMRecoveryModeDeviceReboot(recovery:35120)"}));
}

INSTANTIATE_TEST_SUITE_P(Statuses, OutRecoveryTest,
                         ::testing::Values(RebootCase{0, 0}, RebootCase{0, 5},
                                           RebootCase{3, 0}));

TEST_F(DeviceTest, OutRecoveryLeavesAutoBootOnAndReboots) {
  AMRecoveryDeviceRef device = fake::add_recovery_device(0x00008930, false);
  EXPECT_EQ(outrecovery(device), 0);
  EXPECT_TRUE(fake::recovery_state(device).auto_boot);
  EXPECT_EQ(fake::recovery_state(device).reboots, 1);
}

struct ProductCase {
  uint32_t code;
  bool dfu;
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
  std::memset(buffer, '#', sizeof buffer);

  EXPECT_EQ(GetOtherModeProductType(device, row.mode, buffer), row.result);
  EXPECT_EQ(fake::call_names(), row.calls);
  if (row.product_type == nullptr) {
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, '#'));
  } else {
    size_t length = std::strlen(row.product_type);
    EXPECT_STREQ(buffer, row.product_type);
    EXPECT_EQ(std::string(buffer + length + 1, sizeof buffer - length - 1),
              std::string(sizeof buffer - length - 1, '#'));
  }
}

const std::vector<std::string> kAskDfu = {"AMDFUModeDeviceGetProductType"};
const std::vector<std::string> kAskRecovery = {
    "AMRecoveryModeDeviceGetProductType"};
const std::vector<std::string> kAskNothing = {};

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

TEST_F(DeviceTest, ProductTypeRefusesNullArgumentsBeforeAsking) {
  AMRecoveryDeviceRef device = fake::add_recovery_device(0x00008930, false);
  char buffer[11] = "untouched";
  EXPECT_EQ(GetOtherModeProductType(nullptr, 5, buffer), -1);
  EXPECT_EQ(GetOtherModeProductType(device, 5, nullptr), -1);
  EXPECT_EQ(GetOtherModeProductType(nullptr, 5, nullptr), -1);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(fake::call_names(), std::vector<std::string>{});
}

// Guards the typing of the table: its length, its end, unique codes, and
// texts that fit the 11-byte buffer hosts are told to supply.
TEST(ProductTable, HasItsRowsAndTerminator) {
  std::set<unsigned int> codes;
  size_t rows = 0;
  for (; irecv_devices[rows].product_type != nullptr; ++rows) {
    EXPECT_TRUE(codes.insert(irecv_devices[rows].product_code).second)
        << std::hex << irecv_devices[rows].product_code;
    EXPECT_LE(std::strlen(irecv_devices[rows].product_type), 10u);
    EXPECT_NE(irecv_devices[rows].product_code, 0u);
  }
  EXPECT_EQ(rows, 83u);
  EXPECT_EQ(irecv_devices[rows].product_code, 0u);
  EXPECT_EQ(irecv_devices[0].product_code, 0x12221100u);
  EXPECT_STREQ(irecv_devices[0].product_type, "iPhone1,1");
  EXPECT_EQ(irecv_devices[82].product_code, 0x0e008015u);
  EXPECT_STREQ(irecv_devices[82].product_type, "iPhone10,6");
}

} // namespace
} // namespace device_test

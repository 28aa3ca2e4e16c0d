// SPDX-License-Identifier: LGPL-2.1-or-later
// The product code of a recovery- or DFU-mode device, made from the board
// and chip ids its USB serial text gives: (board << 24) | chip.
#include <gtest/gtest.h>

#include "MobileDevice.h"
#include "recovery_device.h"

namespace lumafex::imobiledevice {
namespace {

struct ProductCase {
  const char *name;
  uint32_t chip;
  uint32_t board;
  uint32_t code;
};

void PrintTo(const ProductCase &c, std::ostream *out) { *out << c.name; }

class RecoveryProductCode : public testing::TestWithParam<ProductCase> {};

TEST_P(RecoveryProductCode, PutsTheBoardAboveTheChip) {
  const ProductCase &c = GetParam();
  std::string identity = std::string("product-") + c.name;
  am_recovery_device *recovery = note_recovery_attached(
      identity, RestoreMode::recovery, 0x1000 + c.chip, c.chip, c.board);
  am_recovery_device *dfu =
      note_recovery_attached(identity, RestoreMode::dfu, 0, c.chip, c.board);
  EXPECT_EQ(AMRecoveryModeDeviceGetProductType(recovery), c.code);
  EXPECT_EQ(AMDFUModeDeviceGetProductType(dfu), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, RecoveryProductCode,
    testing::Values(ProductCase{"iPhone9_1", 0x8010, 0x08, 0x08008010},
                    ProductCase{"iPhone3_1", 0x8930, 0x00, 0x00008930},
                    ProductCase{"iPad4_9", 0x8960, 0x36, 0x36008960},
                    ProductCase{"HighBoard", 0x8015, 0x3e, 0x3e008015},
                    ProductCase{"NoChip", 0, 0x08, 0}),
    [](const testing::TestParamInfo<ProductCase> &info) {
      return std::string(info.param.name);
    });

TEST(RecoveryProductCodeNull, IsZero) {
  EXPECT_EQ(AMRecoveryModeDeviceGetProductType(nullptr), 0u);
  EXPECT_EQ(AMDFUModeDeviceGetProductType(nullptr), 0u);
}

} // namespace
} // namespace lumafex::imobiledevice

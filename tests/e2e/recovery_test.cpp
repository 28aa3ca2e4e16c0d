// SPDX-License-Identifier: LGPL-2.1-or-later
// Recovery and DFU mode through the production back end: the real
// libirecovery and libusb, in a host process started inside the virtual
// device's USB testbed, against recovery- and DFU-mode devices that the
// virtual device plugs in there.
#include <memory>

#include <gtest/gtest.h>

#include "Lumafex.h"
#include "local_files.h"
#include "recovery_host_process.h"
#include "virtual_device.h"

namespace lumafex_e2e {
namespace {

// The virtual device's iPhone 7 in normal mode and its USB side.
class RecoveryTest : public ::testing::Test {
protected:
  void SetUp() override {
    try {
      vdevice_ = std::make_unique<VirtualDevice>(std::vector<std::string>{
          "--afc-root", served_.path(), "--usb-testbed"});
    } catch (const UsbTestbedUnavailable &) {
      GTEST_SKIP() << "umockdev is not installed: no USB testbed";
    }
    host_ = std::make_unique<RecoveryHost>(vdevice_->host_environment());
    phone_ = host_->next(EVENT_DEVICE_CONNECT);
    ASSERT_NE(phone_, 0) << "the normal-mode device never attached";
  }

  void TearDown() override {
    if (!host_)
      return;
    if (HasFailure()) {
      std::string seen;
      for (const HostEvent &event : host_->events())
        seen += " " + std::to_string(event.code) + "/" +
                std::to_string(event.device);
      ADD_FAILURE() << "events (code/device):" << seen;
    }
    EXPECT_TRUE(host_->quit()) << "the host did not end cleanly";
  }

  // The reply to usb-commands: every command the devices received (those
  // with `ecid`, when one is given).
  std::string commands(const std::string &ecid = "") {
    return vdevice_->command(ecid.empty() ? "usb-commands"
                                          : "usb-commands " + ecid);
  }

  TempDir served_;
  std::unique_ptr<VirtualDevice> vdevice_;
  std::unique_ptr<RecoveryHost> host_;
  int phone_ = 0;
};

std::vector<std::pair<int, int>>
codes_and_devices(const std::vector<HostEvent> &events) {
  std::vector<std::pair<int, int>> list;
  for (const HostEvent &event : events)
    list.emplace_back(event.code, event.device);
  return list;
}

TEST_F(RecoveryTest, IntoRecoveryAndBackToTheSameNormalModeDevice) {
  ASSERT_EQ(host_->intorecovery(phone_), 0);
  EXPECT_EQ(host_->next(EVENT_DEVICE_DISCONNECT), phone_);
  int recovery = host_->next(EVENT_RECOVERY_CONNECT);
  ASSERT_NE(recovery, 0);
  EXPECT_NE(recovery, phone_);
  EXPECT_EQ(host_->product(recovery, EVENT_RECOVERY_CONNECT), "0 iPhone9,1");

  EXPECT_EQ(host_->outrecovery(recovery), 0);
  EXPECT_EQ(commands(), "ok \"setenv auto-boot true\" \"saveenv\" \"reboot\"");
  // iBoot's 05ac:1281 takes its commands on interface 0 alone: only the
  // later recovery modes have the bulk pipes' alternate setting chosen.
  EXPECT_EQ(vdevice_->command("usb-requests"), "ok");
  EXPECT_EQ(host_->next(EVENT_RECOVERY_DISCONNECT), recovery);
  EXPECT_EQ(host_->next(EVENT_DEVICE_CONNECT), phone_);

  using Events = std::vector<std::pair<int, int>>;
  EXPECT_EQ(codes_and_devices(host_->events()),
            (Events{{EVENT_DEVICE_CONNECT, phone_},
                    {EVENT_DEVICE_DISCONNECT, phone_},
                    {EVENT_RECOVERY_CONNECT, recovery},
                    {EVENT_RECOVERY_DISCONNECT, recovery},
                    {EVENT_DEVICE_CONNECT, phone_}}));
  for (const HostEvent &event : host_->events())
    EXPECT_TRUE(event.on_connect_thread) << "event " << event.code;
}

// A bench of two phones in recovery mode: each outrecovery reaches the
// device it names and no other. The second to attach is the first that
// libusb lists, ahead of the other phone and the root hubs.
TEST_F(RecoveryTest, OutRecoveryTakesOutOnlyTheDeviceItNames) {
  ASSERT_EQ(vdevice_->command("usb-attach recovery 8010:08:1111"), "ok");
  int first = host_->next(EVENT_RECOVERY_CONNECT);
  ASSERT_EQ(vdevice_->command("usb-attach recovery 8010:08:2222"), "ok");
  int second = host_->next(EVENT_RECOVERY_CONNECT);
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  ASSERT_NE(first, second);

  const std::string booted =
      "ok \"setenv auto-boot true\" \"saveenv\" \"reboot\"";
  EXPECT_EQ(host_->outrecovery(second), 0);
  EXPECT_EQ(commands("2222"), booted);
  EXPECT_EQ(commands("1111"), "ok");
  // Attached by command, it has no system to boot into: it is just gone.
  EXPECT_EQ(host_->next(EVENT_RECOVERY_DISCONNECT), second);

  EXPECT_EQ(host_->outrecovery(first), 0);
  EXPECT_EQ(commands("1111"), booted);
  EXPECT_EQ(commands("2222"), booted);
  EXPECT_EQ(host_->next(EVENT_RECOVERY_DISCONNECT), first);
  // Once a device has left, it is not reached again.
  EXPECT_NE(host_->outrecovery(second), 0);
  EXPECT_EQ(commands(), "ok \"setenv auto-boot true\" \"saveenv\" \"reboot\" "
                        "\"setenv auto-boot true\" \"saveenv\" \"reboot\"");
}

TEST_F(RecoveryTest, ADfuModeDeviceAttachesAndDetaches) {
  ASSERT_EQ(vdevice_->command("usb-attach dfu"), "ok");
  int dfu = host_->next(EVENT_DFU_CONNECT);
  ASSERT_NE(dfu, 0);
  EXPECT_EQ(host_->product(dfu, EVENT_DFU_CONNECT), "0 iPhone9,1");
  ASSERT_EQ(vdevice_->command("usb-detach"), "ok");
  EXPECT_EQ(host_->next(EVENT_DFU_DISCONNECT), dfu);
  for (const HostEvent &event : host_->events())
    EXPECT_TRUE(event.on_connect_thread) << "event " << event.code;
  // The boot ROM has no command interface: nothing was sent.
  EXPECT_EQ(commands(), "ok");
}

struct ChipCase {
  const char *chip; // CPID:BDID as --chip takes it
  int mode;
  const char *product; // "0 TYPE" or the failing status
};

TEST_F(RecoveryTest, NameEachChipFromTheTable) {
  const ChipCase cases[] = {
      {"8010:08", EVENT_RECOVERY_CONNECT, "0 iPhone9,1"},
      {"8015:0e", EVENT_RECOVERY_CONNECT, "0 iPhone10,6"},
      {"8960:02", EVENT_DFU_CONNECT, "0 iPhone6,2"},
      {"8930:00", EVENT_DFU_CONNECT, "0 iPhone3,1"},
      {"8020:0c", EVENT_RECOVERY_CONNECT, "-2"}, // an iPhone XS: too new
      {"8010:3f", EVENT_DFU_CONNECT, "-2"},      // no such board
  };
  for (const ChipCase &row : cases) {
    SCOPED_TRACE(row.chip);
    bool dfu = row.mode == EVENT_DFU_CONNECT;
    ASSERT_EQ(vdevice_->command(std::string("usb-attach ") +
                                (dfu ? "dfu " : "recovery ") + row.chip),
              "ok");
    int device = host_->next(row.mode);
    ASSERT_NE(device, 0);
    EXPECT_EQ(host_->product(device, row.mode), row.product);
    ASSERT_EQ(vdevice_->command("usb-detach"), "ok");
    EXPECT_EQ(
        host_->next(dfu ? EVENT_DFU_DISCONNECT : EVENT_RECOVERY_DISCONNECT),
        device);
  }
}

} // namespace
} // namespace lumafex_e2e

// SPDX-License-Identifier: LGPL-2.1-or-later
// The virtual device's USB side below the bus: what a recovery- or
// DFU-mode device says about itself and does with iBoot's commands, and
// how a phone moves between its modes, on a bus that only records.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "device_model.h"
#include "usb/chip_identity.h"
#include "usb/restore_device.h"
#include "usb/usb_side.h"

namespace lumafex_vdevice {
namespace {

using usb::ControlResult;
using usb::RestoreMode;
using usb::RestoreModeDevice;
using usb::SetupPacket;

std::vector<uint8_t> bytes_of(const std::string &text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

SetupPacket setup(uint8_t type, uint8_t request, uint16_t value,
                  uint16_t length) {
  SetupPacket packet;
  packet.request_type = type;
  packet.request = request;
  packet.value = value;
  packet.length = length;
  return packet;
}

// The text of a string descriptor (ASCII in UTF-16LE).
std::string text_of(const std::vector<uint8_t> &descriptor) {
  std::string text;
  for (std::size_t i = 2; i + 1 < descriptor.size(); i += 2)
    text += static_cast<char>(descriptor[i]);
  return text;
}

ControlResult command(RestoreModeDevice &device, const std::string &text) {
  return device.control(
      setup(0x40, 0, 0, static_cast<uint16_t>(text.size() + 1)),
      bytes_of(text));
}

std::string answer(RestoreModeDevice &device) {
  ControlResult result = device.control(setup(0xc0, 0, 0, 255), {});
  return std::string(result.data.begin(), result.data.end());
}

usb::ChipIdentity chip(uint32_t cpid, uint32_t bdid, uint64_t ecid) {
  usb::ChipIdentity identity;
  identity.cpid = cpid;
  identity.bdid = bdid;
  identity.ecid = ecid;
  return identity;
}

TEST(ChipIdentity, ParsesCpidBdidAndAnOptionalEcid) {
  struct Case {
    const char *text;
    uint32_t cpid, bdid;
    uint64_t ecid;
    bool ecid_given;
  };
  const Case valid[] = {
      {"8010:08", 0x8010, 0x08, 0, false},
      {"8015:0e:1A2B3C4D5E00", 0x8015, 0x0e, 0x1A2B3C4D5E00, true},
      {"1:2:ffffffffffffffff", 1, 2, 0xffffffffffffffffULL, true},
  };
  for (const Case &row : valid) {
    SCOPED_TRACE(row.text);
    bool ecid_given = false;
    std::string error;
    auto parsed = usb::parse_chip_identity(row.text, &ecid_given, &error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->cpid, row.cpid);
    EXPECT_EQ(parsed->bdid, row.bdid);
    EXPECT_EQ(parsed->ecid, row.ecid);
    EXPECT_EQ(ecid_given, row.ecid_given);
  }
  const char *invalid[] = {
      "",         "8010",        "8010:",
      "8010:08:", "80100:08",    "8010:108",
      "80x0:08",  "8010:08:1:2", "8010:08:12345678901234567"};
  for (const char *text : invalid) {
    bool ecid_given = false;
    std::string error;
    EXPECT_FALSE(usb::parse_chip_identity(text, &ecid_given, &error)) << text;
    EXPECT_NE(error.find(std::string("'") + text + "'"), std::string::npos)
        << error;
  }
}

TEST(RestoreModeDevice, DescribesItselfAsTheAppleDeviceOfItsMode) {
  const usb::ChipIdentity phone = chip(0x8015, 0x0e, 0x112233445566);
  struct Case {
    RestoreMode mode;
    uint16_t product_id;
    const char *product;
    const char *serial;
  };
  const Case cases[] = {
      {RestoreMode::recovery, 0x1281, "Apple Mobile Device (Recovery Mode)",
       "CPID:8015 CPRV:11 CPFM:03 SCEP:01 BDID:0E ECID:0000112233445566 "
       "IBFL:3C SRNM:[VDEV00000001]"},
      {RestoreMode::dfu, 0x1227, "Apple Mobile Device (DFU Mode)",
       "CPID:8015 CPRV:11 CPFM:03 SCEP:01 BDID:0E ECID:0000112233445566 "
       "IBFL:3C SRTG:[iBoot-2696.0.0.1.33]"},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.product);
    RestoreModeDevice device(row.mode, phone, "VDEV00000001", {}, {});
    const usb::UsbDeviceDescription &described = device.description();
    EXPECT_EQ(described.vendor_id, 0x05ac);
    EXPECT_EQ(described.product_id, row.product_id);
    EXPECT_EQ(described.serial, row.serial);

    // What libusb reads from sysfs is what the device answers on the wire.
    ControlResult ask_device = device.control(setup(0x80, 6, 0x0100, 18), {});
    ControlResult ask_config = device.control(setup(0x80, 6, 0x0200, 255), {});
    ASSERT_FALSE(ask_device.stall);
    ASSERT_FALSE(ask_config.stall);
    std::vector<uint8_t> both = ask_device.data;
    both.insert(both.end(), ask_config.data.begin(), ask_config.data.end());
    EXPECT_EQ(both, described.descriptors);
    const std::vector<uint8_t> &config = ask_config.data;
    ASSERT_GE(config.size(), 9u);
    EXPECT_EQ(config[2] | config[3] << 8, static_cast<int>(config.size()));
    // Every descriptor inside ends where the next begins.
    std::size_t at = 0;
    while (at < config.size() && config[at] > 0)
      at += config[at];
    EXPECT_EQ(at, config.size());

    uint8_t serial_index = ask_device.data[16];
    ControlResult serial =
        device.control(setup(0x80, 6, 0x0300 | serial_index, 255), {});
    EXPECT_EQ(text_of(serial.data), row.serial);
    EXPECT_EQ(
        text_of(
            device
                .control(setup(0x80, 6, 0x0300 | ask_device.data[15], 255), {})
                .data),
        row.product);
    std::string nonces =
        text_of(device.control(setup(0x80, 6, 0x0301, 255), {}).data);
    EXPECT_EQ(nonces.rfind("NONC:", 0), 0u) << nonces;
    EXPECT_NE(nonces.find(" SNON:"), std::string::npos) << nonces;
    EXPECT_TRUE(device.control(setup(0x80, 6, 0x0309, 255), {}).stall);
  }
}

TEST(RestoreModeDevice, RunsIBootsCommandsOnItsEnvironment) {
  std::vector<std::string> log;
  std::vector<usb::Environment> saved;
  int reboots = 0;
  RestoreModeDevice::Hooks hooks;
  hooks.command = [&](const std::string &text) { log.push_back(text); };
  hooks.saved = [&](const usb::Environment &environment) {
    saved.push_back(environment);
  };
  hooks.reboot = [&] { ++reboots; };
  RestoreModeDevice device(RestoreMode::recovery, chip(0x8010, 8, 1), "",
                           {{"auto-boot", "false"}}, hooks);

  EXPECT_FALSE(command(device, "getenv auto-boot").stall);
  EXPECT_EQ(answer(device), std::string("false") + '\0');
  command(device, "setenv auto-boot true");
  command(device, "setenv boot-args -v rd=md0");
  command(device, "getenv boot-args");
  EXPECT_EQ(answer(device), std::string("-v rd=md0") + '\0');
  command(device, "getenv nothing-here");
  EXPECT_EQ(answer(device), std::string(1, '\0'));
  EXPECT_TRUE(saved.empty()); // setenv alone changes nothing lasting
  command(device, "saveenv");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].at("auto-boot"), "true");
  EXPECT_EQ(saved[0].at("boot-args"), "-v rd=md0");
  EXPECT_FALSE(command(device, "go").stall); // taken, and ignored
  command(device, "reboot");
  EXPECT_EQ(reboots, 1);
  // A command without its NUL ends where iBoot stops reading, and a short
  // one runs on into what a longer one before it left in iBoot's buffer:
  // "saveenv" so saves nothing.
  device.control(setup(0x40, 0, 0, 300), std::vector<uint8_t>(300, 'x'));
  command(device, "setenv auto-boot false");
  const std::string saveenv = "saveenv";
  device.control(setup(0x40, 0, 0, 7),
                 std::vector<uint8_t>(saveenv.begin(), saveenv.end()));
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "getenv auto-boot", "setenv auto-boot true",
                     "setenv boot-args -v rd=md0", "getenv boot-args",
                     "getenv nothing-here", "saveenv", "go", "reboot",
                     std::string(256, 'x'), "setenv auto-boot false",
                     "saveenvauto-boot false"}));

  // The boot ROM takes no commands.
  RestoreModeDevice dfu(RestoreMode::dfu, chip(0x8010, 8, 1), "", {}, hooks);
  EXPECT_TRUE(command(dfu, "reboot").stall);
  EXPECT_EQ(reboots, 1);
}

// A bus that keeps what is plugged in, for the tests to look at and talk
// to.
class RecordingBus final : public usb::UsbBus {
public:
  struct Plugged {
    usb::UsbDeviceDescription description;
    std::shared_ptr<usb::UsbFunction> function;
  };

  std::vector<std::pair<std::string, std::string>>
  host_environment() const override {
    return {{"UMOCKDEV_DIR", "/nowhere"}};
  }
  std::optional<int> plug(const usb::UsbDeviceDescription &device,
                          std::shared_ptr<usb::UsbFunction> function,
                          std::string *) override {
    std::lock_guard<std::mutex> lock(mutex_);
    int address = next_address_++;
    plugged_[address] = Plugged{device, std::move(function)};
    ++plugs_;
    return address;
  }
  void unplug(int address) override {
    std::lock_guard<std::mutex> lock(mutex_);
    plugged_.erase(address);
  }

  std::map<int, Plugged> plugged() {
    std::lock_guard<std::mutex> lock(mutex_);
    return plugged_;
  }
  int plugs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return plugs_;
  }

private:
  std::mutex mutex_;
  int next_address_ = 2;
  int plugs_ = 0;
  std::map<int, Plugged> plugged_;
};

// Waits (generously: only against hangs) for `condition`.
template <typename Condition> bool eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class PhoneModes : public ::testing::Test {
protected:
  PhoneModes() : model_(setups(), nullptr) {
    auto bus = std::make_unique<RecordingBus>();
    bus_ = bus.get();
    PhoneIdentity phone{chip(0x8010, 0x08, 0x1A2B3C4D5E00), "VDEV00000001"};
    usb_ = std::make_unique<UsbSide>(std::move(bus), model_,
                                     std::vector<PhoneIdentity>{phone});
    model_.set_recovery_observer(usb_.get());
    model_.attach(device());
  }
  ~PhoneModes() override { usb_->shut_down(); }

  static std::vector<DeviceSetup> setups() {
    DeviceSetup setup;
    setup.udid = "phone";
    std::vector<DeviceSetup> list;
    list.push_back(std::move(setup));
    return list;
  }
  Device &device() { return model_.at(0); }

  // The one device on the bus, once there is one.
  RecordingBus::Plugged on_the_bus() {
    EXPECT_TRUE(eventually([&] { return bus_->plugged().size() == 1; }));
    auto plugged = bus_->plugged();
    return plugged.empty() ? RecordingBus::Plugged{} : plugged.begin()->second;
  }
  void send(const RecordingBus::Plugged &plugged, const std::string &text) {
    ASSERT_TRUE(plugged.function);
    plugged.function->control(
        setup(0x40, 0, 0, static_cast<uint16_t>(text.size() + 1)),
        bytes_of(text));
  }

  DeviceModel model_;
  RecordingBus *bus_ = nullptr;
  std::unique_ptr<UsbSide> usb_;
};

TEST_F(PhoneModes, RecoveryUntilAutoBootIsSavedThenNormalModeAgain) {
  model_.enter_recovery(device());
  EXPECT_FALSE(model_.attached(device()));
  RecordingBus::Plugged first = on_the_bus();
  EXPECT_EQ(first.description.product_id, usb::kRecoveryProductId);
  EXPECT_NE(first.description.serial.find("ECID:00001A2B3C4D5E00"),
            std::string::npos);

  // auto-boot stays false: the phone restarts in recovery at a new address.
  int first_address = bus_->plugged().begin()->first;
  send(first, "setenv auto-boot true"); // not saved
  send(first, "reboot");
  ASSERT_TRUE(eventually([&] {
    auto plugged = bus_->plugged();
    return plugged.size() == 1 && plugged.begin()->first != first_address;
  }));
  EXPECT_FALSE(model_.attached(device()));

  RecordingBus::Plugged second = on_the_bus();
  EXPECT_EQ(second.description.product_id, usb::kRecoveryProductId);
  send(second, "setenv auto-boot true");
  send(second, "saveenv");
  send(second, "reboot");
  EXPECT_TRUE(eventually([&] { return model_.attached(device()); }));
  EXPECT_TRUE(bus_->plugged().empty());
  EXPECT_EQ(bus_->plugs(), 2);
  EXPECT_EQ(usb_->run_command({"usb-commands"}),
            "ok \"setenv auto-boot true\" \"reboot\" \"setenv auto-boot "
            "true\" \"saveenv\" \"reboot\"");
}

TEST_F(PhoneModes, DevicesAttachedByCommand) {
  EXPECT_EQ(usb_->run_command({"usb-attach", "dfu", "8960:02"}), "ok");
  RecordingBus::Plugged dfu = on_the_bus();
  EXPECT_EQ(dfu.description.product_id, usb::kDfuProductId);
  // Without an ECID of its own it is the phone's.
  EXPECT_NE(
      dfu.description.serial.find(
          "CPID:8960 CPRV:11 CPFM:03 SCEP:01 BDID:02 ECID:00001A2B3C4D5E00"),
      std::string::npos)
      << dfu.description.serial;
  EXPECT_EQ(usb_->run_command({"usb-detach"}), "ok");
  EXPECT_TRUE(bus_->plugged().empty());

  // One with no normal-mode device behind it that boots its system is
  // gone; the normal-mode device stays where it was.
  EXPECT_EQ(usb_->run_command({"usb-attach", "recovery"}), "ok");
  RecordingBus::Plugged recovery = on_the_bus();
  send(recovery, "setenv auto-boot true");
  send(recovery, "saveenv");
  send(recovery, "reboot");
  ASSERT_TRUE(eventually([&] { return bus_->plugged().empty(); }));
  std::this_thread::sleep_for(2 * kRestartTime);
  EXPECT_TRUE(bus_->plugged().empty());
  EXPECT_EQ(bus_->plugs(), 2);
  EXPECT_TRUE(model_.attached(device()));

  const std::vector<std::pair<std::vector<std::string>, std::string>> errors = {
      {{"usb-commands", "12G4"},
       "error: usb-commands: an ECID is up to 16 hexadecimal digits, not "
       "'12G4'"},
      {{"usb-commands", "1111", "2222"},
       "error: usb-commands takes at most an ECID"},
      {{"usb-requests", "1111", "2222"},
       "error: usb-requests takes at most an ECID"},
      {{"usb-attach"},
       "error: usb-attach expects recovery|dfu [CPID:BDID[:ECID]]"},
      {{"usb-attach", "normal"},
       "error: usb-attach expects recovery|dfu [CPID:BDID[:ECID]]"},
      {{"usb-attach", "dfu", "8010"},
       "error: usb-attach: a chip is CPID:BDID[:ECID] in hexadecimal (up to 4, "
       "2 and 16 digits), such as 8010:08 or 8010:08:1A2B3C4D5E00, not '8010'"},
      {{"usb-detach", "now"}, "error: usb-detach takes no argument"},
      {{"usb-reset"},
       "error: unknown command 'usb-reset' (usb-attach, "
       "usb-detach, usb-commands, usb-requests)"},
  };
  for (const auto &[words, reply] : errors)
    EXPECT_EQ(usb_->run_command(words), reply);
  EXPECT_EQ(bus_->plugs(), 2);
}

// A bench of two: the log says which device received what, so that a test
// can tell a command that went to the wrong phone.
TEST_F(PhoneModes, CommandsAreToldApartByEcid) {
  ASSERT_EQ(usb_->run_command({"usb-attach", "recovery", "8010:08:1111"}),
            "ok");
  RecordingBus::Plugged first = on_the_bus();
  ASSERT_EQ(usb_->run_command({"usb-attach", "recovery", "8010:08:2222"}),
            "ok");
  auto plugged = bus_->plugged();
  ASSERT_EQ(plugged.size(), 2u);
  RecordingBus::Plugged second = plugged.rbegin()->second;
  send(second, "setenv auto-boot true");
  send(first, "getenv build-version");
  send(second, "saveenv");

  EXPECT_EQ(usb_->run_command({"usb-commands", "2222"}),
            "ok \"setenv auto-boot true\" \"saveenv\"");
  EXPECT_EQ(usb_->run_command({"usb-commands", "0000000000001111"}),
            "ok \"getenv build-version\"");
  EXPECT_EQ(usb_->run_command({"usb-commands", "3333"}), "ok");
  EXPECT_EQ(usb_->run_command({"usb-commands"}),
            "ok \"setenv auto-boot true\" \"getenv build-version\" "
            "\"saveenv\"");
}

TEST_F(PhoneModes, UnpluggingEndsARestartUnderWay) {
  model_.enter_recovery(device());
  RecordingBus::Plugged recovery = on_the_bus();
  send(recovery, "setenv auto-boot true");
  send(recovery, "saveenv");
  send(recovery, "reboot");
  ASSERT_TRUE(eventually([&] { return bus_->plugged().empty(); }));
  EXPECT_EQ(usb_->run_command({"usb-detach"}), "ok");
  std::this_thread::sleep_for(2 * kRestartTime);
  EXPECT_FALSE(model_.attached(device()));
  EXPECT_TRUE(bus_->plugged().empty());
}

} // namespace
} // namespace lumafex_vdevice

// SPDX-License-Identifier: LGPL-2.1-or-later
// A phone in recovery mode (iBoot, 05ac:1281) or DFU mode (the boot ROM,
// 05ac:1227) as a USB device: its descriptors and strings, and in
// recovery mode iBoot's command interface: every command arrives as a
// vendor control transfer holding its text; "setenv", "getenv" and
// "saveenv" work on iBoot's environment and "reboot" restarts the phone.
#ifndef LUMAFEX_VDEVICE_USB_RESTORE_DEVICE_H
#define LUMAFEX_VDEVICE_USB_RESTORE_DEVICE_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "chip_identity.h"
#include "usb_bus.h"

namespace lumafex_vdevice::usb {

using Environment = std::map<std::string, std::string>;

constexpr uint16_t kAppleVendorId = 0x05ac;
constexpr uint16_t kRecoveryProductId = 0x1281;
constexpr uint16_t kDfuProductId = 0x1227;

class RestoreModeDevice final : public UsbFunction {
public:
  // Told on the bus's thread, and to return quickly.
  struct Hooks {
    std::function<void(const std::string &command)> command; // each one
    std::function<void(const Environment &saved)> saved;     // saveenv
    std::function<void()> reboot;
    // each SET_INTERFACE request: the interface and its alternate setting
    std::function<void(int interface, int alternate)> interface_chosen;
  };

  // `environment` is what iBoot starts with: the one saved last.
  RestoreModeDevice(RestoreMode mode, const ChipIdentity &chip,
                    const std::string &serial_number, Environment environment,
                    Hooks hooks);

  RestoreMode mode() const { return mode_; }
  const UsbDeviceDescription &description() const { return description_; }

  ControlResult control(const SetupPacket &setup,
                        const std::vector<uint8_t> &data) override;
  bool bulk_out(uint8_t endpoint, const std::vector<uint8_t> &data) override;

private:
  ControlResult run_command(const std::vector<uint8_t> &data);

  const RestoreMode mode_;
  UsbDeviceDescription description_;
  std::vector<uint8_t> device_descriptor_;
  std::vector<uint8_t> configuration_;
  std::vector<std::string> strings_; // index 1 first
  const Hooks hooks_;

  std::mutex mutex_;
  // iBoot reads at most this much of a command (libirecovery sends up to
  // 255 characters and the NUL); what a shorter one does not cover stays.
  std::array<uint8_t, 256> command_buffer_{};
  Environment environment_;
  std::string answer_; // what the last getenv has to say
};

} // namespace lumafex_vdevice::usb

#endif

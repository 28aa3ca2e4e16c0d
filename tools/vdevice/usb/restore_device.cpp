// SPDX-License-Identifier: LGPL-2.1-or-later
#include "restore_device.h"

#include <algorithm>
#include <cstring>

#include "usb_descriptors.h"

namespace lumafex_vdevice::usb {
namespace {

constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xc0;
constexpr uint8_t kManufacturerString = 2;
constexpr uint8_t kProductString = 3;
constexpr uint8_t kSerialString = 4;
std::vector<uint8_t> recovery_configuration() {
  // Interface 0 carries the commands on endpoint 0; interface 1, in its
  // alternate setting, the bulk pipes for files and the console.
  return ConfigurationBuilder(1)
      .interface(0, 0, 0, 0xff, 0xfe, 0x02)
      .interface(1, 0, 0, 0xff, 0xfd, 0x01)
      .interface(1, 1, 2, 0xff, 0xfd, 0x01)
      .bulk_endpoint(0x04, 512)
      .bulk_endpoint(0x85, 512)
      .finish();
}

std::vector<uint8_t> dfu_configuration() {
  // A DFU interface with its functional descriptor: download, manifest
  // tolerant, detach on its own; 2 KiB a transfer; DFU 1.1.
  return ConfigurationBuilder(1)
      .interface(0, 0, 0, 0xfe, 0x01, 0x00)
      .raw({9, 0x21, 0x0b, 0x0a, 0x00, 0x00, 0x08, 0x10, 0x01})
      .finish();
}

// The first word of a command, and the rest after one space.
std::pair<std::string, std::string> split_command(const std::string &text) {
  std::size_t space = text.find(' ');
  if (space == std::string::npos)
    return {text, ""};
  return {text.substr(0, space), text.substr(space + 1)};
}

} // namespace

RestoreModeDevice::RestoreModeDevice(RestoreMode mode, const ChipIdentity &chip,
                                     const std::string &serial_number,
                                     Environment environment, Hooks hooks)
    : mode_(mode), hooks_(std::move(hooks)),
      environment_(std::move(environment)) {
  bool dfu = mode == RestoreMode::dfu;
  std::string product = dfu ? "Apple Mobile Device (DFU Mode)"
                            : "Apple Mobile Device (Recovery Mode)";
  std::string serial = restore_serial_string(chip, mode, serial_number);
  // String 1 holds the nonces, where libirecovery looks for them.
  strings_ = {nonce_string(chip), "Apple Inc.", product, serial};

  DeviceDescriptorFields fields;
  fields.vendor_id = kAppleVendorId;
  fields.product_id = dfu ? kDfuProductId : kRecoveryProductId;
  fields.manufacturer_index = kManufacturerString;
  fields.product_index = kProductString;
  fields.serial_index = kSerialString;
  device_descriptor_ = device_descriptor(fields);
  configuration_ = dfu ? dfu_configuration() : recovery_configuration();

  description_.vendor_id = fields.vendor_id;
  description_.product_id = fields.product_id;
  description_.descriptors = device_descriptor_;
  description_.descriptors.insert(description_.descriptors.end(),
                                  configuration_.begin(), configuration_.end());
  description_.manufacturer = strings_[kManufacturerString - 1];
  description_.product = product;
  description_.serial = serial;
}

ControlResult RestoreModeDevice::control(const SetupPacket &setup,
                                         const std::vector<uint8_t> &data) {
  if (is_standard_request(setup) && !setup.device_to_host() &&
      setup.request == kSetInterface && hooks_.interface_chosen)
    hooks_.interface_chosen(setup.index, setup.value);
  if (auto standard = answer_standard_request(setup, device_descriptor_,
                                              configuration_, strings_))
    return *standard;
  // The boot ROM speaks only DFU, which this device does not imitate.
  if (mode_ != RestoreMode::recovery || setup.request != 0)
    return ControlResult::refused();
  if (setup.request_type == kVendorOut)
    return run_command(data);
  if (setup.request_type == kVendorIn) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> reply(answer_.begin(), answer_.end());
    reply.push_back(0);
    return ControlResult::done(std::move(reply));
  }
  return ControlResult::refused();
}

ControlResult RestoreModeDevice::run_command(const std::vector<uint8_t> &data) {
  // iBoot copies the transfer into its command buffer and reads the text up
  // to the first NUL there: a command sent without its NUL runs on into
  // what is left of a longer one before it.
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy_n(data.begin(), std::min(data.size(), command_buffer_.size()),
                command_buffer_.begin());
    auto end =
        std::find(command_buffer_.begin(), command_buffer_.end(), uint8_t{0});
    text.assign(command_buffer_.begin(), end);
  }
  if (text.empty())
    return ControlResult::done();
  if (hooks_.command)
    hooks_.command(text);

  auto [verb, rest] = split_command(text);
  std::unique_lock<std::mutex> lock(mutex_);
  if (verb == "setenv") {
    auto [name, value] = split_command(rest);
    if (!name.empty())
      environment_[name] = value;
  } else if (verb == "getenv") {
    auto found = environment_.find(rest);
    answer_ = found == environment_.end() ? "" : found->second;
  } else if (verb == "saveenv") {
    Environment saved = environment_;
    lock.unlock();
    if (hooks_.saved)
      hooks_.saved(saved);
  } else if (verb == "reboot") {
    lock.unlock();
    if (hooks_.reboot)
      hooks_.reboot();
  }
  return ControlResult::done();
}

bool RestoreModeDevice::bulk_out(uint8_t endpoint,
                                 const std::vector<uint8_t> &) {
  // Files sent to iBoot are taken and dropped.
  return mode_ == RestoreMode::recovery && endpoint == 0x04;
}

} // namespace lumafex_vdevice::usb

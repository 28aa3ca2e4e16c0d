// SPDX-License-Identifier: LGPL-2.1-or-later
#include "usb_descriptors.h"

#include <algorithm>

namespace lumafex_vdevice::usb {
namespace {

constexpr uint8_t kDeviceType = 1;
constexpr uint8_t kConfigurationType = 2;
constexpr uint8_t kStringType = 3;
constexpr uint8_t kInterfaceType = 4;
constexpr uint8_t kEndpointType = 5;

constexpr uint8_t kGetStatus = 0;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kGetConfiguration = 8;
constexpr std::size_t kMaxStringCharacters = (255 - 2) / 2;

void put16(std::vector<uint8_t> &bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value & 0xff));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

} // namespace

bool is_standard_request(const SetupPacket &setup) {
  return (setup.request_type & 0x60) == 0;
}

std::vector<uint8_t> device_descriptor(const DeviceDescriptorFields &fields) {
  std::vector<uint8_t> bytes = {18, kDeviceType};
  put16(bytes, 0x0200);                     // USB 2.0
  bytes.insert(bytes.end(), {0, 0, 0, 64}); // class from the interfaces
  put16(bytes, fields.vendor_id);
  put16(bytes, fields.product_id);
  put16(bytes, fields.device_release);
  bytes.insert(bytes.end(), {fields.manufacturer_index, fields.product_index,
                             fields.serial_index, fields.configurations});
  return bytes;
}

ConfigurationBuilder::ConfigurationBuilder(uint8_t value, uint8_t name_index) {
  // Total length and interface count are filled in by finish(); the
  // device is bus powered and draws 500 mA.
  bytes_ = {9, kConfigurationType, 0, 0, 0, value, name_index, 0x80, 250};
}

ConfigurationBuilder &
ConfigurationBuilder::interface(uint8_t number, uint8_t alternate,
                                uint8_t endpoints, uint8_t interface_class,
                                uint8_t subclass, uint8_t protocol) {
  bytes_.insert(bytes_.end(), {9, kInterfaceType, number, alternate, endpoints,
                               interface_class, subclass, protocol, 0});
  interfaces_ = std::max<uint8_t>(interfaces_, number + 1);
  return *this;
}

ConfigurationBuilder &ConfigurationBuilder::bulk_endpoint(uint8_t address,
                                                          uint16_t max_packet) {
  bytes_.insert(bytes_.end(), {7, kEndpointType, address, 0x02});
  put16(bytes_, max_packet);
  bytes_.push_back(0);
  return *this;
}

ConfigurationBuilder &
ConfigurationBuilder::interrupt_endpoint(uint8_t address, uint16_t max_packet,
                                         uint8_t interval) {
  bytes_.insert(bytes_.end(), {7, kEndpointType, address, 0x03});
  put16(bytes_, max_packet);
  bytes_.push_back(interval);
  return *this;
}

ConfigurationBuilder &
ConfigurationBuilder::raw(const std::vector<uint8_t> &descriptor) {
  bytes_.insert(bytes_.end(), descriptor.begin(), descriptor.end());
  return *this;
}

std::vector<uint8_t> ConfigurationBuilder::finish() const {
  std::vector<uint8_t> bytes = bytes_;
  bytes[2] = static_cast<uint8_t>(bytes.size() & 0xff);
  bytes[3] = static_cast<uint8_t>(bytes.size() >> 8);
  bytes[4] = interfaces_;
  return bytes;
}

std::vector<uint8_t> string_descriptor(const std::string &text) {
  std::size_t characters = std::min(text.size(), kMaxStringCharacters);
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(2 + 2 * characters),
                                kStringType};
  for (std::size_t i = 0; i < characters; ++i)
    put16(bytes, static_cast<uint8_t>(text[i]));
  return bytes;
}

std::vector<uint8_t> language_descriptor() {
  std::vector<uint8_t> bytes = {4, kStringType};
  put16(bytes, 0x0409);
  return bytes;
}

std::optional<ControlResult>
answer_standard_request(const SetupPacket &setup,
                        const std::vector<uint8_t> &device,
                        const std::vector<uint8_t> &configuration,
                        const std::vector<std::string> &strings) {
  if (is_standard_request(setup) && !setup.device_to_host() &&
      setup.request == kSetConfiguration)
    return ControlResult::done();
  uint8_t active = configuration.size() > 5 ? configuration[5] : uint8_t{0};
  return answer_standard_request(setup, device, {configuration}, active,
                                 strings);
}

std::optional<ControlResult>
answer_standard_request(const SetupPacket &setup,
                        const std::vector<uint8_t> &device,
                        const std::vector<std::vector<uint8_t>> &configurations,
                        uint8_t active, const std::vector<std::string> &strings) {
  if (!is_standard_request(setup))
    return std::nullopt;
  if (!setup.device_to_host()) {
    if (setup.request == kSetInterface)
      return ControlResult::done();
    return ControlResult::refused();
  }
  switch (setup.request) {
  case kGetStatus:
    return ControlResult::done({0, 0});
  case kGetConfiguration:
    return ControlResult::done({active});
  case kGetDescriptor: {
    uint8_t type = static_cast<uint8_t>(setup.value >> 8);
    uint8_t index = static_cast<uint8_t>(setup.value & 0xff);
    if (type == kDeviceType && index == 0)
      return ControlResult::done(device);
    if (type == kConfigurationType && index < configurations.size())
      return ControlResult::done(configurations[index]);
    if (type == kStringType && index == 0)
      return ControlResult::done(language_descriptor());
    if (type == kStringType && index <= strings.size())
      return ControlResult::done(string_descriptor(strings[index - 1]));
    return ControlResult::refused();
  }
  default:
    return ControlResult::refused();
  }
}

} // namespace lumafex_vdevice::usb

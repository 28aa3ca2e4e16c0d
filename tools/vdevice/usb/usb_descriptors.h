// SPDX-License-Identifier: LGPL-2.1-or-later
// USB descriptors in their wire form, and the standard requests every
// device answers the same way (chapter 9 of the USB 2.0 standard).
#ifndef LUMAFEX_VDEVICE_USB_USB_DESCRIPTORS_H
#define LUMAFEX_VDEVICE_USB_USB_DESCRIPTORS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "usb_bus.h"

namespace lumafex_vdevice::usb {

struct DeviceDescriptorFields {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t device_release = 0;
  uint8_t manufacturer_index = 0;
  uint8_t product_index = 0;
  uint8_t serial_index = 0;
  uint8_t configurations = 1;
};

std::vector<uint8_t> device_descriptor(const DeviceDescriptorFields &fields);

// A configuration descriptor in pieces: interface, endpoint and class
// descriptors are appended as they come, and finish() fills in the total
// length and the number of interfaces.
class ConfigurationBuilder {
public:
  // `name_index`: the string that names the configuration (0 for none).
  explicit ConfigurationBuilder(uint8_t value, uint8_t name_index = 0);
  ConfigurationBuilder &interface(uint8_t number, uint8_t alternate,
                                  uint8_t endpoints, uint8_t interface_class,
                                  uint8_t subclass, uint8_t protocol);
  ConfigurationBuilder &bulk_endpoint(uint8_t address, uint16_t max_packet);
  // `interval`: in the bus's units (for high speed, 2^(interval-1)
  // microframes).
  ConfigurationBuilder &interrupt_endpoint(uint8_t address, uint16_t max_packet,
                                           uint8_t interval);
  ConfigurationBuilder &raw(const std::vector<uint8_t> &descriptor);
  std::vector<uint8_t> finish() const;

private:
  std::vector<uint8_t> bytes_;
  uint8_t interfaces_ = 0;
};

// A string descriptor of `text` (ASCII, cut to the 126 characters that
// fit), and string 0: the languages (US English alone).
std::vector<uint8_t> string_descriptor(const std::string &text);
std::vector<uint8_t> language_descriptor();

// The answer to a standard request (GET_DESCRIPTOR, GET_CONFIGURATION,
// GET_STATUS, SET_CONFIGURATION, SET_INTERFACE), given the device's
// descriptors and its strings (index 1 first); nullopt for a request that
// is not standard.
std::optional<ControlResult>
answer_standard_request(const SetupPacket &setup,
                        const std::vector<uint8_t> &device,
                        const std::vector<uint8_t> &configuration,
                        const std::vector<std::string> &strings);
// The same for a device of several configurations (in the order of their
// indexes) that is in configuration `active` (0: none). Only GET requests
// and SET_INTERFACE are answered here: SET_CONFIGURATION changes the
// device, which answers it itself.
std::optional<ControlResult>
answer_standard_request(const SetupPacket &setup,
                        const std::vector<uint8_t> &device,
                        const std::vector<std::vector<uint8_t>> &configurations,
                        uint8_t active, const std::vector<std::string> &strings);

constexpr uint8_t kSetConfiguration = 9;
constexpr uint8_t kSetInterface = 11;
bool is_standard_request(const SetupPacket &setup);

} // namespace lumafex_vdevice::usb

#endif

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
};

std::vector<uint8_t> device_descriptor(const DeviceDescriptorFields &fields);

// A configuration descriptor in pieces: interface, endpoint and class
// descriptors are appended as they come, and finish() fills in the total
// length and the number of interfaces.
class ConfigurationBuilder {
public:
  explicit ConfigurationBuilder(uint8_t value);
  ConfigurationBuilder &interface(uint8_t number, uint8_t alternate,
                                  uint8_t endpoints, uint8_t interface_class,
                                  uint8_t subclass, uint8_t protocol);
  ConfigurationBuilder &bulk_endpoint(uint8_t address, uint16_t max_packet);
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

} // namespace lumafex_vdevice::usb

#endif

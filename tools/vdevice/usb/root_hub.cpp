// SPDX-License-Identifier: LGPL-2.1-or-later
#include "root_hub.h"

#include "usb_descriptors.h"

namespace lumafex_vdevice::usb {
namespace {

constexpr uint16_t kLinuxFoundation = 0x1d6b;
constexpr uint16_t kUsb2RootHub = 0x0002;
constexpr uint16_t kUsb3RootHub = 0x0003;

} // namespace

RootHub::RootHub(HubSpeed speed) {
  bool usb3 = speed == HubSpeed::usb3;
  uint16_t product = usb3 ? kUsb3RootHub : kUsb2RootHub;
  // As the kernel's xHCI driver describes them: a hub (class 9; on USB 2.0
  // with one transaction translator), release 6.01, strings 3, 2 and 1.
  uint8_t usb_major = usb3 ? 0x03 : 0x02;
  uint8_t protocol = usb3 ? 3 : 1;
  uint8_t max_packet = usb3 ? 9 : 64; // on USB 3, a power of two: 2^9
  device_descriptor_ = {18,
                        1,
                        0x00,
                        usb_major,
                        0x09,
                        0x00,
                        protocol,
                        max_packet,
                        kLinuxFoundation & 0xff,
                        kLinuxFoundation >> 8,
                        static_cast<uint8_t>(product & 0xff),
                        static_cast<uint8_t>(product >> 8),
                        0x01,
                        0x06,
                        3,
                        2,
                        1,
                        1};
  // One interface of class 9 with its status-change interrupt endpoint
  // (and, on USB 3, the endpoint's companion descriptor).
  configuration_ = {9, 2, 0,    0, 1, 1, 0, 0xe0, 0, // configuration
                    9, 4, 0,    0, 1, 9, 0, 0,    0, // interface
                    7, 5, 0x81, 3, 4, 0, 12};        // endpoint 1 IN
  if (usb3)
    configuration_.insert(configuration_.end(), {6, 0x30, 0, 0, 2, 0});
  configuration_[2] = static_cast<uint8_t>(configuration_.size());
  // Both buses of one controller carry its PCI address as their serial.
  strings_ = {"0000:00:14.0", "xHCI Host Controller", "Linux 6.1.0 xhci-hcd"};

  description_.vendor_id = kLinuxFoundation;
  description_.product_id = product;
  description_.descriptors = device_descriptor_;
  description_.descriptors.insert(description_.descriptors.end(),
                                  configuration_.begin(), configuration_.end());
  description_.manufacturer = strings_[2];
  description_.product = strings_[1];
  description_.serial = strings_[0];
}

ControlResult RootHub::control(const SetupPacket &setup,
                               const std::vector<uint8_t> &) {
  auto standard = answer_standard_request(setup, device_descriptor_,
                                          configuration_, strings_);
  return standard ? *standard : ControlResult::refused();
}

bool RootHub::bulk_out(uint8_t, const std::vector<uint8_t> &) { return false; }

} // namespace lumafex_vdevice::usb

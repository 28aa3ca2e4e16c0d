// SPDX-License-Identifier: LGPL-2.1-or-later
// The root hubs of a Linux machine's xHCI controller: "usb1", its USB 2.0
// bus (1d6b:0002), where phones attach, and "usb2", its USB 3 bus
// (1d6b:0003), each at address 1 of its bus. Hosts list them among the
// machine's USB devices, so a test bench without them would hide what a
// host does when its device is not the only one on the machine.
#ifndef LUMAFEX_VDEVICE_USB_ROOT_HUB_H
#define LUMAFEX_VDEVICE_USB_ROOT_HUB_H

#include <string>
#include <vector>

#include "usb_bus.h"

namespace lumafex_vdevice::usb {

enum class HubSpeed { usb2, usb3 };

class RootHub final : public UsbFunction {
public:
  explicit RootHub(HubSpeed speed);

  const UsbDeviceDescription &description() const { return description_; }

  // The standard requests; a hub's own class requests are refused (no
  // host here drives the hub).
  ControlResult control(const SetupPacket &setup,
                        const std::vector<uint8_t> &data) override;
  bool bulk_out(uint8_t endpoint, const std::vector<uint8_t> &data) override;

private:
  UsbDeviceDescription description_;
  std::vector<uint8_t> device_descriptor_;
  std::vector<uint8_t> configuration_;
  std::vector<std::string> strings_; // index 1 first
};

} // namespace lumafex_vdevice::usb

#endif

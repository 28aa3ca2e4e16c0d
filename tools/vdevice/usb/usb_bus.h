// SPDX-License-Identifier: LGPL-2.1-or-later
// A USB bus that host processes see through libusb, and the devices on it.
// The virtual device decides what its USB devices are and how they answer
// (UsbFunction); a bus (the umockdev testbed, in a module of its own that
// only --usb-testbed loads) puts them where libusb finds them and carries
// their transfers.
#ifndef LUMAFEX_VDEVICE_USB_USB_BUS_H
#define LUMAFEX_VDEVICE_USB_USB_BUS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumafex_vdevice::usb {

// The eight bytes that start every control transfer.
struct SetupPacket {
  uint8_t request_type = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;

  bool device_to_host() const { return (request_type & 0x80) != 0; }
};

// How a control transfer ends: a stall (the device refuses the request)
// or success, with the data of an IN request (at most setup.length bytes).
struct ControlResult {
  bool stall = false;
  std::vector<uint8_t> data;

  static ControlResult refused() { return ControlResult{true, {}}; }
  static ControlResult done(std::vector<uint8_t> data = {}) {
    return ControlResult{false, std::move(data)};
  }
};

// The device side of one USB device: what answers its endpoints. The bus
// calls it on a thread of its own, one transfer at a time.
class UsbFunction {
public:
  virtual ~UsbFunction() = default;
  // `data` is what the host sent with an OUT request (empty for IN).
  virtual ControlResult control(const SetupPacket &setup,
                                const std::vector<uint8_t> &data) = 0;
  // Data for a bulk OUT endpoint; false stalls the endpoint.
  virtual bool bulk_out(uint8_t endpoint, const std::vector<uint8_t> &data) = 0;
  // Whether the device takes another OUT request on `endpoint` now; while
  // it does not, the request waits (on the wire, the device NAKs it).
  virtual bool out_ready(uint8_t /*endpoint*/) { return true; }
  // Called once the device is on the bus: `attention` tells the hosts
  // that a request of theirs may be done now (the device has something to
  // send, or room for more). Callable from any thread, never waits.
  virtual void connect_bus(std::function<void()> /*attention*/) {}
  // Fills a bulk IN request with room for `room` bytes at `buffer`: the
  // bytes it got (0 for a zero-length packet), or nullopt while the device
  // has nothing to send on `endpoint` (the request waits).
  virtual std::optional<std::size_t> bulk_in(uint8_t /*endpoint*/,
                                             uint8_t * /*buffer*/,
                                             std::size_t /*room*/) {
    return std::nullopt;
  }
};

// What sysfs shows of a device before anyone opens it.
struct UsbDeviceDescription {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  // The device descriptor followed by every configuration descriptor, as
  // the kernel's binary "descriptors" attribute holds them.
  std::vector<uint8_t> descriptors;
  uint8_t active_configuration = 1;
  std::string manufacturer;
  std::string product;
  std::string serial;
};

class UsbBus {
public:
  virtual ~UsbBus() = default;

  // The variables a host process must have in its environment from its
  // start to see this bus (libusb looks for devices when it is loaded).
  virtual std::vector<std::pair<std::string, std::string>>
  host_environment() const = 0;

  // Plugs a device in at a new address, announced to hosts as it would be
  // by the kernel. Its transfers reach `function` until it is unplugged.
  // Nullopt, with `error` set, when the bus cannot take it.
  virtual std::optional<int> plug(const UsbDeviceDescription &device,
                                  std::shared_ptr<UsbFunction> function,
                                  std::string *error) = 0;
  // Unplugs the device at `address`: hosts are told it left, and what
  // they still send it fails as on a real bus. Unknown addresses are
  // ignored.
  virtual void unplug(int address) = 0;
};

// The module's one entry point, looked up by name when it is loaded.
using MakeUsbBus = UsbBus *(*)(std::string *error);
constexpr char kMakeUsbBusSymbol[] = "lumafex_vdevice_make_usb_bus";

} // namespace lumafex_vdevice::usb

#endif

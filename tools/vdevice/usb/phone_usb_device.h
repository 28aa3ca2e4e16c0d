// SPDX-License-Identifier: LGPL-2.1-or-later
// A phone in normal mode as a USB device: Apple's vendor id and the
// product id of its kind (iPhone, iPad, iPod), its UDID as the serial
// string, high speed, and the four configurations a phone offers in its
// first mode:
//
//   1  PTP (the camera roll as a still-image device), the one it comes
//      up in
//   2  iPod USB Interface (audio and HID)
//   3  PTP + Apple Mobile Device (the mux interface)
//   4  PTP + Apple Mobile Device + Apple USB Ethernet
//
// The mux interface (class 255, subclass 254, protocol 2) has a bulk OUT
// and a bulk IN endpoint, which carry the mux protocol (mux_device_side.h)
// while the host has the device in configuration 3 or 4.
#ifndef LUMAFEX_VDEVICE_USB_PHONE_USB_DEVICE_H
#define LUMAFEX_VDEVICE_USB_PHONE_USB_DEVICE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bulk_transfers.h"
#include "mux_device_side.h"
#include "usb_bus.h"

namespace lumafex_vdevice::usb {

constexpr uint8_t kMuxOutEndpoint = 0x04;
constexpr uint8_t kMuxInEndpoint = 0x85;
constexpr uint8_t kPtpConfiguration = 1;
constexpr uint8_t kMuxConfiguration = 3;
constexpr uint8_t kMuxEthernetConfiguration = 4;

// The normal-mode product id of a phone of this ProductType ("iPhone9,1").
uint16_t normal_mode_product_id(const std::string &product_type);
// The serial string of a phone with this UDID: a modern UDID without its
// dash (hosts put it back), an older one as it is.
std::string usb_serial_of_udid(const std::string &udid);

struct PhoneUsbIdentity {
  std::string udid;
  std::string product_type; // ProductType: picks the product id and name
};

class PhoneUsbDevice final : public UsbFunction {
public:
  // `link`: the pace of the cable (link_timing.h), for every transfer.
  PhoneUsbDevice(const PhoneUsbIdentity &identity, PortOpener opener,
                 const LinkTiming &link = {});

  const UsbDeviceDescription &description() const { return description_; }
  uint8_t configuration() const;

  ControlResult control(const SetupPacket &setup,
                        const std::vector<uint8_t> &data) override;
  bool bulk_out(uint8_t endpoint, const std::vector<uint8_t> &data) override;
  bool out_ready(uint8_t endpoint) override;
  std::optional<std::size_t> bulk_in(uint8_t endpoint, uint8_t *buffer,
                                     std::size_t room) override;
  void connect_bus(std::function<void()> attention) override;

  // The phone is about to leave: what its services wrote reaches the host
  // first, for `bound` at most.
  void finish_sending(std::chrono::milliseconds bound) {
    mux_.finish_sending(bound);
  }
  // The cable is out: every connection ends, nothing more goes out.
  void unplugged();

  MuxDeviceSide &mux() { return mux_; }

private:
  bool mux_endpoints_up() const;

  UsbDeviceDescription description_;
  std::vector<uint8_t> device_descriptor_;
  std::vector<std::vector<uint8_t>> configurations_;
  std::vector<std::string> strings_; // index 1 first

  mutable std::mutex mutex_;
  uint8_t configuration_ = kPtpConfiguration;
  std::function<void()> attention_;
  // Touched on the bus's thread only.
  OutTransferAssembler assembler_{kMaxMuxPacket};
  MuxDeviceSide mux_;
};

} // namespace lumafex_vdevice::usb

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "phone_usb_device.h"

#include <algorithm>

#include "restore_device.h"
#include "usb_descriptors.h"

namespace lumafex_vdevice::usb {
namespace {

constexpr uint8_t kManufacturerString = 1;
constexpr uint8_t kProductString = 2;
constexpr uint8_t kSerialString = 3;
// Strings 4 to 7 name the configurations.
constexpr uint8_t kFirstConfigurationString = 4;

constexpr uint8_t kVendorIn = 0xc0;
// A host that knows the phone's modes asks which one it is in; in its
// first mode a phone answers 3:3:3:0. Switching modes is not imitated.
constexpr uint8_t kGetModeRequest = 0x45;

constexpr uint16_t kBulkPacket = 512;

// The camera roll: a still-image interface with its two bulk pipes and an
// interrupt pipe for events.
void add_ptp(ConfigurationBuilder &builder) {
  builder.interface(0, 0, 3, 0x06, 0x01, 0x01)
      .bulk_endpoint(0x81, kBulkPacket)
      .bulk_endpoint(0x02, kBulkPacket)
      .interrupt_endpoint(0x83, 64, 10);
}

void add_mux(ConfigurationBuilder &builder) {
  builder.interface(1, 0, 2, 0xff, 0xfe, 0x02)
      .bulk_endpoint(kMuxOutEndpoint, kBulkPacket)
      .bulk_endpoint(kMuxInEndpoint, kBulkPacket);
}

std::vector<std::vector<uint8_t>> phone_configurations() {
  std::vector<std::vector<uint8_t>> all;
  ConfigurationBuilder ptp(kPtpConfiguration, kFirstConfigurationString);
  add_ptp(ptp);
  all.push_back(ptp.finish());

  // Audio control, audio streaming (its idle setting) and a HID interface
  // with its report descriptor's length.
  ConfigurationBuilder ipod(2, kFirstConfigurationString + 1);
  ipod.interface(0, 0, 0, 0x01, 0x01, 0x00)
      .interface(1, 0, 0, 0x01, 0x02, 0x00)
      .interface(2, 0, 1, 0x03, 0x00, 0x00)
      .raw({9, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x34, 0x00})
      .interrupt_endpoint(0x83, 64, 4);
  all.push_back(ipod.finish());

  ConfigurationBuilder mux(kMuxConfiguration, kFirstConfigurationString + 2);
  add_ptp(mux);
  add_mux(mux);
  all.push_back(mux.finish());

  // The network interface has its pipes in its alternate setting only.
  ConfigurationBuilder ethernet(kMuxEthernetConfiguration,
                                kFirstConfigurationString + 3);
  add_ptp(ethernet);
  add_mux(ethernet);
  ethernet.interface(2, 0, 0, 0xff, 0xfd, 0x01)
      .interface(2, 1, 2, 0xff, 0xfd, 0x01)
      .bulk_endpoint(0x06, kBulkPacket)
      .bulk_endpoint(0x87, kBulkPacket);
  all.push_back(ethernet.finish());
  return all;
}

std::string product_name(const std::string &product_type) {
  for (const char *kind : {"iPad", "iPod", "Watch", "AppleTV"})
    if (product_type.rfind(kind, 0) == 0)
      return kind;
  return "iPhone";
}

} // namespace

uint16_t normal_mode_product_id(const std::string &product_type) {
  // The first models have ids of their own; every later iPhone shares
  // 0x12a8, every later iPad 0x12ab, every later iPod touch 0x12aa.
  struct Early {
    const char *type;
    uint16_t id;
  };
  static const Early kEarly[] = {
      {"iPhone1,1", 0x1290}, {"iPod1,1", 0x1291},  {"iPhone1,2", 0x1292},
      {"iPod2,1", 0x1293},   {"iPhone2,1", 0x1294}, {"iPod3,1", 0x1299},
      {"iPad1,1", 0x129a},   {"iPhone3,1", 0x1297}, {"iPhone3,3", 0x129c},
      {"iPod4,1", 0x129e},   {"iPad2,1", 0x129f},  {"iPhone4,1", 0x12a0},
  };
  for (const Early &early : kEarly)
    if (product_type == early.type)
      return early.id;
  std::string kind = product_name(product_type);
  if (kind == "iPad")
    return 0x12ab;
  if (kind == "iPod")
    return 0x12aa;
  return 0x12a8;
}

std::string usb_serial_of_udid(const std::string &udid) {
  if (udid.size() == 25 && udid[8] == '-')
    return udid.substr(0, 8) + udid.substr(9);
  return udid;
}

PhoneUsbDevice::PhoneUsbDevice(const PhoneUsbIdentity &identity,
                               PortOpener opener, const LinkTiming &link)
    : mux_(std::move(opener), [this] {
        std::function<void()> attention;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          attention = attention_;
        }
        if (attention)
          attention();
      }, link) {
  configurations_ = phone_configurations();
  std::string product = product_name(identity.product_type);
  std::string serial = usb_serial_of_udid(identity.udid);
  strings_ = {"Apple Inc.",
              product,
              serial,
              "PTP",
              "iPod USB Interface",
              "PTP + Apple Mobile Device",
              "PTP + Apple Mobile Device + Apple USB Ethernet"};

  DeviceDescriptorFields fields;
  fields.vendor_id = kAppleVendorId;
  fields.product_id = normal_mode_product_id(identity.product_type);
  fields.device_release = 0x1201;
  fields.manufacturer_index = kManufacturerString;
  fields.product_index = kProductString;
  fields.serial_index = kSerialString;
  fields.configurations = static_cast<uint8_t>(configurations_.size());
  device_descriptor_ = device_descriptor(fields);

  description_.vendor_id = fields.vendor_id;
  description_.product_id = fields.product_id;
  description_.descriptors = device_descriptor_;
  for (const std::vector<uint8_t> &configuration : configurations_)
    description_.descriptors.insert(description_.descriptors.end(),
                                    configuration.begin(), configuration.end());
  description_.active_configuration = kPtpConfiguration;
  description_.manufacturer = strings_[kManufacturerString - 1];
  description_.product = product;
  description_.serial = serial;
}

uint8_t PhoneUsbDevice::configuration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configuration_;
}

bool PhoneUsbDevice::mux_endpoints_up() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configuration_ == kMuxConfiguration ||
         configuration_ == kMuxEthernetConfiguration;
}

ControlResult PhoneUsbDevice::control(const SetupPacket &setup,
                                      const std::vector<uint8_t> &) {
  if (is_standard_request(setup) && !setup.device_to_host() &&
      setup.request == kSetConfiguration) {
    if (setup.value > configurations_.size())
      return ControlResult::refused();
    std::lock_guard<std::mutex> lock(mutex_);
    configuration_ = static_cast<uint8_t>(setup.value);
    return ControlResult::done();
  }
  if (auto standard = answer_standard_request(
          setup, device_descriptor_, configurations_, configuration(),
          strings_))
    return *standard;
  if (setup.request_type == kVendorIn && setup.request == kGetModeRequest)
    return ControlResult::done({3, 3, 3, 0});
  return ControlResult::refused();
}

bool PhoneUsbDevice::bulk_out(uint8_t endpoint,
                              const std::vector<uint8_t> &data) {
  if (endpoint != kMuxOutEndpoint || !mux_endpoints_up())
    return false;
  if (auto transfer = assembler_.add(data.data(), data.size()))
    mux_.host_transfer(std::move(*transfer));
  return true;
}

bool PhoneUsbDevice::out_ready(uint8_t endpoint) {
  return endpoint != kMuxOutEndpoint || mux_.can_take();
}

std::optional<std::size_t> PhoneUsbDevice::bulk_in(uint8_t endpoint,
                                                   uint8_t *buffer,
                                                   std::size_t room) {
  if (endpoint != kMuxInEndpoint || !mux_endpoints_up())
    return std::nullopt;
  return mux_.fill_in_request(buffer, room);
}

void PhoneUsbDevice::connect_bus(std::function<void()> attention) {
  std::lock_guard<std::mutex> lock(mutex_);
  attention_ = std::move(attention);
}

void PhoneUsbDevice::unplugged() { mux_.stop(); }

} // namespace lumafex_vdevice::usb

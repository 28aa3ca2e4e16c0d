// SPDX-License-Identifier: LGPL-2.1-or-later
#include "iboot_client.h"

#include <stdlib.h>

#include <memory>
#include <vector>

#include <libirecovery.h>
#include <libusb.h>

#include "MobileDevice.h"
#include "status_map.h"

namespace lumafex::imobiledevice {
namespace {

constexpr uint16_t kAppleVendorId = 0x05ac;
constexpr uint16_t kRecoveryMode1 = 0x1280;
constexpr uint16_t kRecoveryMode2 = 0x1281;
constexpr uint16_t kRecoveryMode4 = 0x1283;
constexpr uint16_t kWtfMode = 0x1222;
constexpr uint16_t kDfuMode = 0x1227;

constexpr unsigned kCommandTimeoutMs = 10000;
// iBoot reads a command of at most 255 characters and its NUL.
constexpr std::size_t kLongestCommand = 255;

bool is_recovery_mode(uint16_t product) {
  return product >= kRecoveryMode1 && product <= kRecoveryMode4;
}

bool is_restore_mode(uint16_t product) {
  return is_recovery_mode(product) || product == kWtfMode ||
         product == kDfuMode;
}

// libusb's failures in libirecovery's terms, so that a host sees the same
// statuses whichever of the two reached the device.
irecv_error_t irecv_error_of(int libusb_error) {
  switch (libusb_error) {
  case LIBUSB_SUCCESS:
    return IRECV_E_SUCCESS;
  case LIBUSB_ERROR_NO_DEVICE:
  case LIBUSB_ERROR_NOT_FOUND:
    return IRECV_E_NO_DEVICE;
  case LIBUSB_ERROR_NO_MEM:
    return IRECV_E_OUT_OF_MEMORY;
  case LIBUSB_ERROR_PIPE:
    return IRECV_E_PIPE;
  case LIBUSB_ERROR_TIMEOUT:
    return IRECV_E_TIMEOUT;
  default:
    return IRECV_E_UNKNOWN_ERROR;
  }
}

struct DeviceListFree {
  void operator()(libusb_device **list) const {
    libusb_free_device_list(list, 1);
  }
};
using DeviceList = std::unique_ptr<libusb_device *[], DeviceListFree>;

struct HandleClose {
  void operator()(libusb_device_handle *handle) const { libusb_close(handle); }
};
using Handle = std::unique_ptr<libusb_device_handle, HandleClose>;

// The device's serial text, or "" when it cannot be read.
std::string serial_text_of(libusb_device_handle *handle, uint8_t index) {
  unsigned char text[256] = {};
  int length =
      libusb_get_string_descriptor_ascii(handle, index, text, sizeof text - 1);
  if (length <= 0)
    return {};
  return std::string(reinterpret_cast<char *>(text),
                     static_cast<std::size_t>(length));
}

} // namespace

unsigned long long ecid_in_serial_text(const std::string &serial_text) {
  std::size_t at = serial_text.find("ECID:");
  if (at == std::string::npos)
    return 0;
  return strtoull(serial_text.c_str() + at + 5, nullptr, 16);
}

IbootClient::IbootClient(unsigned long long ecid,
                         const std::string &serial_text)
    : status_(open(ecid, serial_text)) {}

IbootClient::~IbootClient() {
  if (handle_ != nullptr) {
    for (int number = claimed_interfaces_ - 1; number >= 0; --number)
      libusb_release_interface(handle_, number);
    libusb_close(handle_);
  }
  if (context_ != nullptr)
    libusb_exit(context_);
}

// A context of its own, so that the list is the bus as it is now and no
// other user of libusb in the process shares its state.
int restore_devices_on_usb() {
  libusb_context *context = nullptr;
  if (libusb_init(&context) != LIBUSB_SUCCESS)
    return -1;
  std::unique_ptr<libusb_context, void (*)(libusb_context *)> owned(
      context, libusb_exit);
  libusb_device **devices = nullptr;
  ssize_t count = libusb_get_device_list(context, &devices);
  if (count < 0)
    return -1;
  DeviceList list(devices);
  int restore = 0;
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(list[i], &descriptor) == LIBUSB_SUCCESS &&
        descriptor.idVendor == kAppleVendorId &&
        is_restore_mode(descriptor.idProduct))
      ++restore;
  }
  return restore;
}

int32_t IbootClient::open(unsigned long long ecid,
                          const std::string &serial_text) {
  if (libusb_init(&context_) != LIBUSB_SUCCESS) {
    context_ = nullptr;
    return status_from_irecv(IRECV_E_UNABLE_TO_CONNECT);
  }
  libusb_device **devices = nullptr;
  ssize_t count = libusb_get_device_list(context_, &devices);
  if (count < 0)
    return status_from_irecv(irecv_error_of(static_cast<int>(count)));
  DeviceList list(devices);

  Handle chosen;
  uint16_t mode = 0;
  for (ssize_t i = 0; i < count && !chosen; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS ||
        descriptor.idVendor != kAppleVendorId ||
        !is_restore_mode(descriptor.idProduct))
      continue;
    libusb_device_handle *opened = nullptr;
    if (libusb_open(list[i], &opened) != LIBUSB_SUCCESS)
      continue; // another process's device, perhaps: look on
    Handle handle(opened);
    std::string text = serial_text_of(opened, descriptor.iSerialNumber);
    bool wanted = ecid != 0 ? ecid_in_serial_text(text) == ecid
                            : !text.empty() && text == serial_text;
    if (wanted) {
      chosen = std::move(handle);
      mode = descriptor.idProduct;
    }
  }
  if (!chosen)
    return status_from_irecv(IRECV_E_UNABLE_TO_CONNECT);
  handle_ = chosen.release();

  // The configuration and interfaces iBoot's command interface is on.
  int configuration = 0;
  libusb_get_configuration(handle_, &configuration);
  if (configuration != 1 && libusb_set_configuration(handle_, 1) < 0)
    return status_from_irecv(IRECV_E_USB_CONFIGURATION);
  if (libusb_claim_interface(handle_, 0) < 0)
    return status_from_irecv(IRECV_E_USB_INTERFACE);
  claimed_interfaces_ = 1;
  if (is_recovery_mode(mode) && mode > kRecoveryMode2) {
    if (libusb_claim_interface(handle_, 1) < 0)
      return status_from_irecv(IRECV_E_USB_INTERFACE);
    claimed_interfaces_ = 2;
    if (libusb_set_interface_alt_setting(handle_, 1, 1) < 0)
      return status_from_irecv(IRECV_E_USB_INTERFACE);
  }
  return kStatusOk;
}

int32_t IbootClient::send_command(const std::string &command) {
  if (status_ != kStatusOk)
    return status_;
  if (command.empty() || command.size() > kLongestCommand)
    return status_from_irecv(IRECV_E_INVALID_INPUT);
  // A vendor request to the device, with the text and its NUL as data.
  std::vector<unsigned char> data(command.begin(), command.end());
  data.push_back('\0');
  int sent = libusb_control_transfer(
      handle_, LIBUSB_REQUEST_TYPE_VENDOR, 0, 0, 0, data.data(),
      static_cast<uint16_t>(data.size()), kCommandTimeoutMs);
  return status_from_irecv(irecv_error_of(sent < 0 ? sent : LIBUSB_SUCCESS));
}

int32_t IbootClient::reboot() {
  if (status_ != kStatusOk)
    return status_;
  send_command("reboot");
  return kStatusOk;
}

} // namespace lumafex::imobiledevice

// SPDX-License-Identifier: LGPL-2.1-or-later
// A connection to iBoot (or the boot ROM) of one device in recovery or DFU
// mode, found on USB by its ECID, and the commands iBoot takes over it.
//
// It is made with libusb directly rather than with libirecovery's
// irecv_open_with_ecid: libirecovery 1.0.0 (Debian 12's) goes on walking
// libusb's device list after freeing it once it has opened the device, and
// crashes whenever another USB device (a root hub, a second phone) comes
// after that one in the list. The USB requests are the ones libirecovery
// makes, so iBoot cannot tell the difference.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_IBOOT_CLIENT_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_IBOOT_CLIENT_H

#include <stdint.h>

#include <string>

struct libusb_context;
struct libusb_device_handle;

namespace lumafex::imobiledevice {

class IbootClient {
public:
  // Opens the device whose USB serial text carries `ecid`, or, for a
  // device whose ECID is unknown (0), the one whose serial text is
  // `serial_text`. status() says whether that worked.
  IbootClient(unsigned long long ecid, const std::string &serial_text);
  ~IbootClient();
  IbootClient(const IbootClient &) = delete;
  IbootClient &operator=(const IbootClient &) = delete;

  // kStatusOk, or the recovery-mode status (0xe803nnnn) of the failure.
  int32_t status() const { return status_; }

  // Sends one command ("setenv auto-boot true", "saveenv", ...) and waits
  // until iBoot has taken it (at most 10 s, libirecovery's USB timeout).
  int32_t send_command(const std::string &command);
  // "reboot". The device may reset before it acknowledges the request, so
  // what the transfer reports is not held against it (libirecovery does the
  // same): it fails only when the device could not be opened.
  int32_t reboot();

private:
  int32_t open(unsigned long long ecid, const std::string &serial_text);

  libusb_context *context_ = nullptr;
  libusb_device_handle *handle_ = nullptr;
  int claimed_interfaces_ = 0; // interfaces 0 .. n-1 are ours
  int32_t status_;
};

// How many devices in recovery or DFU mode are on USB now, counted as the
// device events count them; -1 when libusb cannot be asked.
int restore_devices_on_usb();

// The ECID in a recovery- or DFU-mode device's USB serial text
// ("CPID:8010 ... ECID:001A2B3C4D5E6F70 ..."); 0 when it names none.
unsigned long long ecid_in_serial_text(const std::string &serial_text);

} // namespace lumafex::imobiledevice

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// Answers the usbdevfs ioctls that libusb's Linux back end makes on a
// device node of the testbed, on behalf of the UsbFunction behind it:
// claims and settings succeed, control and bulk OUT transfers complete at
// once, bulk IN transfers wait until cancelled (the device has nothing to
// say), and a device that has been unplugged answers ENODEV.
#ifndef LUMAFEX_VDEVICE_USB_USBDEVFS_HANDLER_H
#define LUMAFEX_VDEVICE_USB_USBDEVFS_HANDLER_H

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <umockdev.h>

#include "usb_bus.h"

namespace lumafex_vdevice::usb {

class UsbdevfsHandler {
public:
  UsbdevfsHandler();
  ~UsbdevfsHandler();
  UsbdevfsHandler(const UsbdevfsHandler &) = delete;
  UsbdevfsHandler &operator=(const UsbdevfsHandler &) = delete;

  // The umockdev object to attach to device nodes.
  UMockdevIoctlBase *ioctl_base() const { return base_; }

  // From now on, ioctls on `devnode` reach `function`.
  void serve(const std::string &devnode, std::shared_ptr<UsbFunction> function);
  // From now on, ioctls on `devnode` fail with ENODEV (what is left to be
  // reaped is still handed back first, as the kernel does).
  void forget(const std::string &devnode);

private:
  static gboolean on_ioctl(UMockdevIoctlBase *base, UMockdevIoctlClient *client,
                           gpointer self);
  std::shared_ptr<UsbFunction> function_of(const std::string &devnode);

  UMockdevIoctlBase *base_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<UsbFunction>> functions_;
};

} // namespace lumafex_vdevice::usb

#endif

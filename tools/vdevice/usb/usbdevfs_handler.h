// SPDX-License-Identifier: LGPL-2.1-or-later
// Answers the usbdevfs ioctls that libusb's Linux back end makes on a
// device node of the testbed, on behalf of the UsbFunction behind it:
// claims and settings succeed, control transfers complete at once, bulk
// transfers as soon as the device takes or fills them (until then they
// wait, as on the wire), and a device that has been unplugged answers
// ENODEV.
#ifndef LUMAFEX_VDEVICE_USB_USBDEVFS_HANDLER_H
#define LUMAFEX_VDEVICE_USB_USBDEVFS_HANDLER_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <umockdev.h>

#include "host_bells.h"
#include "urb_channel.h"
#include "usb_bus.h"

namespace lumafex_vdevice::usb {

class UsbdevfsHandler {
public:
  UsbdevfsHandler();
  ~UsbdevfsHandler();
  UsbdevfsHandler(const UsbdevfsHandler &) = delete;
  UsbdevfsHandler &operator=(const UsbdevfsHandler &) = delete;

  // Takes the hosts' bulk and interrupt URBs on their own connections
  // (host_urbs.h) from now on, listening on the abstract name `name`.
  void open_urb_channel(const std::string &name);

  // The umockdev object to attach to device nodes.
  UMockdevIoctlBase *ioctl_base() const { return base_; }

  // From now on, ioctls on `devnode` reach `function`.
  void serve(const std::string &devnode, std::shared_ptr<UsbFunction> function);
  // From now on, ioctls on `devnode` fail with ENODEV (what is left to be
  // reaped is still handed back first, as the kernel does).
  void forget(const std::string &devnode);

  // Told (on umockdev's thread) of each configuration a device took, so
  // that what hosts read of it in sysfs follows. Set before any device is
  // served.
  void on_configuration_changed(
      std::function<void(const std::string &devnode, int value)> changed) {
    configuration_changed_ = std::move(changed);
  }

private:
  static gboolean on_ioctl(UMockdevIoctlBase *base, UMockdevIoctlClient *client,
                           gpointer self);
  std::shared_ptr<UsbFunction> function_of(const std::string &devnode);
  void set_configuration(UsbFunction &function, UMockdevIoctlClient *client,
                         UMockdevIoctlData *arg);
  void set_interface(UsbFunction &function, UMockdevIoctlClient *client,
                     UMockdevIoctlData *arg);
  void register_bell(UMockdevIoctlClient *client, UMockdevIoctlData *arg);

  UMockdevIoctlBase *base_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<UsbFunction>> functions_;
  std::function<void(const std::string &, int)> configuration_changed_;
  // Shared with the devices, which ring from threads of their own.
  std::shared_ptr<HostBells> bells_ = std::make_shared<HostBells>();
  // Held for every call into a device, from umockdev's thread or the
  // channel's.
  std::mutex device_calls_;
  std::shared_ptr<UrbChannel> channel_;
};

} // namespace lumafex_vdevice::usb

#endif

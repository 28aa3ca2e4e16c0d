// SPDX-License-Identifier: LGPL-2.1-or-later
// The bus of --usb-testbed, built into a module of its own so that only
// that option needs umockdev: a umockdev testbed holding each device's
// sysfs entries and device node, with the kernel's uevents for hosts'
// libudev, and usbdevfs answered by UsbdevfsHandler.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <umockdev.h>

#include "host_urbs.h"
#include "root_hub.h"
#include "usb_bus.h"
#include "usbdevfs_handler.h"

namespace lumafex_vdevice::usb {
namespace {

// Phones attach to bus 1, the controller's USB 2.0 bus; bus 2 (USB 3)
// holds only its root hub. Address 1 is each root hub's; a bus hands out
// 2 to 127, then wraps.
constexpr int kBusNumber = 1;
constexpr int kUsb3BusNumber = 2;
constexpr int kRootHubAddress = 1;
constexpr int kFirstAddress = 2;
constexpr int kLastAddress = 127;
constexpr int kUsbDeviceMajor = 189;
constexpr char kPreloadLibrary[] = "libumockdev-preload.so.0";
// Beside this module: see host_preload.c.
constexpr char kHostPreloadLibrary[] = "lumafex-vdevice-usb-host.so";

// The host preload library's path, or "" when this module's folder has
// none.
std::string host_preload_path() {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void *>(&host_preload_path), &self) == 0 ||
      self.dli_fname == nullptr)
    return {};
  std::string path = self.dli_fname;
  std::size_t slash = path.rfind('/');
  path =
      (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
      "/" + kHostPreloadLibrary;
  return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
}

std::string hex_of(const std::vector<uint8_t> &bytes) {
  std::string text;
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    text += digits;
  }
  return text;
}

// A sysfs text attribute in umockdev's record format, which escapes
// backslashes and ends the value with an (escaped) newline.
std::string text_attribute(const std::string &name, const std::string &value) {
  std::string escaped;
  for (char c : value) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  return "A: " + name + "=" + escaped + "\\n\n";
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xffff);
  return text;
}

// bNumConfigurations, the device descriptor's last byte.
int configuration_count(const UsbDeviceDescription &device) {
  return device.descriptors.size() >= 18 ? device.descriptors[17] : 1;
}

struct Plugged {
  std::string syspath; // /sys/devices/...
  std::string devnode; // /dev/bus/usb/BBB/DDD
};

class UmockdevBus final : public UsbBus {
public:
  explicit UmockdevBus(std::string host_preload)
      : host_preload_(std::move(host_preload)),
        testbed_(umockdev_testbed_new()) {
    gchar *root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);
    try {
      handler_.open_urb_channel(LUMAFEX_HOST_URBS_PREFIX + root_);
    } catch (const std::exception &) {
      // The hosts' URBs all go through umockdev then: slower, the same.
    }
    handler_.on_configuration_changed(
        [this](const std::string &devnode, int value) {
          configuration_changed(devnode, value);
        });
    // The controller's hubs are there before any device, as on a real
    // machine.
    std::lock_guard<std::mutex> lock(mutex_);
    for (int bus : {kBusNumber, kUsb3BusNumber}) {
      bool usb3 = bus == kUsb3BusNumber;
      auto hub =
          std::make_shared<RootHub>(usb3 ? HubSpeed::usb3 : HubSpeed::usb2);
      std::string error;
      auto plugged = plug_locked(bus, kRootHubAddress, hub->description(), hub,
                                 usb3 ? "5000" : "480", &error);
      if (!plugged) {
        for (const Plugged &earlier : hubs_)
          remove_locked(earlier);
        g_object_unref(testbed_);
        throw std::runtime_error("cannot add a USB root hub: " + error);
      }
      hubs_.push_back(*plugged);
    }
  }

  ~UmockdevBus() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The devices first, then the hubs they hang from.
    for (const auto &entry : plugged_)
      remove_locked(entry.second);
    plugged_.clear();
    for (const Plugged &hub : hubs_)
      remove_locked(hub);
    g_object_unref(testbed_); // removes its directory
  }

  std::vector<std::pair<std::string, std::string>>
  host_environment() const override {
    // Ahead of umockdev's, so that its opens go through ours first.
    return {{"UMOCKDEV_DIR", root_},
            {"LD_PRELOAD", host_preload_ + ":" + kPreloadLibrary}};
  }

  std::optional<int> plug(const UsbDeviceDescription &device,
                          std::shared_ptr<UsbFunction> function,
                          std::string *error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    int address = take_address_locked();
    if (address == 0) {
      *error = "every address of the USB bus is taken";
      return std::nullopt;
    }
    auto plugged = plug_locked(kBusNumber, address, device, std::move(function),
                               "480", error);
    if (!plugged)
      return std::nullopt;
    plugged_[address] = *plugged;
    return address;
  }

  void unplug(int address) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = plugged_.find(address);
    if (found == plugged_.end())
      return;
    remove_locked(found->second);
    plugged_.erase(found);
  }

private:
  // A root hub is "usbB" in sysfs, each device "B-N" below it.
  std::optional<Plugged> plug_locked(int bus, int address,
                                     const UsbDeviceDescription &device,
                                     std::shared_ptr<UsbFunction> function,
                                     const char *speed, std::string *error) {
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", bus, address);
    Plugged entry;
    entry.devnode = std::string("/dev/") + node;
    std::string path =
        "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(bus);
    if (address != kRootHubAddress)
      path += "/" + std::to_string(bus) + "-" + std::to_string(address);
    entry.syspath = "/sys" + path;

    {
      std::lock_guard<std::mutex> lock(syspaths_mutex_);
      syspaths_[entry.devnode] = entry.syspath;
    }
    // The handler is in place before the device appears, so a host that
    // opens it as soon as it hears of it reaches it.
    handler_.serve(entry.devnode, std::move(function));
    // The handler of an earlier device at this address, and the socket it
    // left, would stand in the way of the new one.
    umockdev_testbed_detach_ioctl(testbed_, entry.devnode.c_str(), nullptr);
    ::unlink((root_ + "/ioctl" + entry.devnode).c_str());
    GError *failure = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, entry.devnode.c_str(),
                                       handler_.ioctl_base(), &failure)) {
      *error = failure ? failure->message : "cannot attach the ioctl handler";
      g_clear_error(&failure);
      handler_.forget(entry.devnode);
      return std::nullopt;
    }
    std::string record = sysfs_record(device, path, node, bus, address, speed);
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &failure)) {
      *error = failure ? failure->message : "cannot add the device";
      g_clear_error(&failure);
      umockdev_testbed_detach_ioctl(testbed_, entry.devnode.c_str(), nullptr);
      handler_.forget(entry.devnode);
      return std::nullopt;
    }
    return entry;
  }

  void remove_locked(const Plugged &entry) {
    handler_.forget(entry.devnode);
    {
      std::lock_guard<std::mutex> lock(syspaths_mutex_);
      syspaths_.erase(entry.devnode);
    }
    // Hosts hear of the removal while the device's properties still exist.
    umockdev_testbed_uevent(testbed_, entry.syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, entry.syspath.c_str());
    // The node keeps answering (ENODEV, and its URBs reaped as ended) for
    // the hosts that still hold it open, as a kernel's does: a host that
    // waits for its cancelled transfers would otherwise wait for ever.
  }

  // On umockdev's thread, which must not wait for mutex_: what plugs and
  // unplugs devices may be waiting for that thread.
  void configuration_changed(const std::string &devnode, int value) {
    std::string syspath;
    {
      std::lock_guard<std::mutex> lock(syspaths_mutex_);
      auto found = syspaths_.find(devnode);
      if (found == syspaths_.end())
        return;
      syspath = found->second;
    }
    // Ended by a newline as the kernel's attributes are; an unconfigured
    // device's is empty.
    std::string text = value > 0 ? std::to_string(value) + "\n" : std::string();
    umockdev_testbed_set_attribute(testbed_, syspath.c_str(),
                                   "bConfigurationValue", text.c_str());
  }

  int take_address_locked() {
    for (int tries = kFirstAddress; tries <= kLastAddress; ++tries) {
      int address = next_address_;
      next_address_ = address == kLastAddress ? kFirstAddress : address + 1;
      if (plugged_.count(address) == 0)
        return address;
    }
    return 0;
  }

  static std::string sysfs_record(const UsbDeviceDescription &device,
                                  const std::string &path, const char *node,
                                  int bus, int address, const char *speed) {
    char padded_bus[8], padded_address[8];
    std::snprintf(padded_bus, sizeof padded_bus, "%03d", bus);
    std::snprintf(padded_address, sizeof padded_address, "%03d", address);
    // The kernel numbers USB device nodes by bus and address.
    std::string minor = std::to_string((bus - 1) * 128 + address - 1);
    std::ostringstream record;
    record << "P: " << path << "\n"
           << "N: " << node << "\n"
           << "E: SUBSYSTEM=usb\n"
           << "E: DEVTYPE=usb_device\n"
           << "E: DRIVER=usb\n"
           << "E: PRODUCT=" << std::hex << device.vendor_id << "/"
           << device.product_id << "/0" << std::dec << "\n"
           << "E: BUSNUM=" << padded_bus << "\n"
           << "E: DEVNUM=" << padded_address << "\n"
           << "E: DEVNAME=/dev/" << node << "\n"
           << "E: MAJOR=" << kUsbDeviceMajor << "\n"
           << "E: MINOR=" << minor << "\n"
           << text_attribute("dev",
                             std::to_string(kUsbDeviceMajor) + ":" + minor)
           << text_attribute("busnum", std::to_string(bus))
           << text_attribute("devnum", std::to_string(address))
           << text_attribute("idVendor", hex4(device.vendor_id))
           << text_attribute("idProduct", hex4(device.product_id))
           << text_attribute("bConfigurationValue",
                             std::to_string(device.active_configuration))
           << text_attribute("bNumConfigurations",
                             std::to_string(configuration_count(device)))
           << text_attribute("speed", speed)
           << text_attribute("manufacturer", device.manufacturer)
           << text_attribute("product", device.product)
           << text_attribute("serial", device.serial)
           << "H: descriptors=" << hex_of(device.descriptors) << "\n";
    return record.str();
  }

  const std::string host_preload_;
  UMockdevTestbed *testbed_;
  std::string root_;
  UsbdevfsHandler handler_;
  std::mutex mutex_; // the testbed is changed by one thread at a time
  int next_address_ = kFirstAddress;
  std::vector<Plugged> hubs_;
  std::map<int, Plugged> plugged_; // bus 1's devices, by address
  std::mutex syspaths_mutex_;
  std::map<std::string, std::string> syspaths_; // by device node
};

} // namespace
} // namespace lumafex_vdevice::usb

// Works only in a process that runs with umockdev's preload library, which
// is what lets the testbed tell hosts of devices that come and go. (Asked
// once the testbed exists: umockdev decides it for good at the first
// question, by looking at /sys through the testbed.)
extern "C" __attribute__((visibility("default"))) lumafex_vdevice::usb::UsbBus *
lumafex_vdevice_make_usb_bus(std::string *error) {
  try {
    std::string host_preload = lumafex_vdevice::usb::host_preload_path();
    if (host_preload.empty()) {
      *error = std::string(lumafex_vdevice::usb::kHostPreloadLibrary) +
               " is missing beside the USB module";
      return nullptr;
    }
    auto bus = std::make_unique<lumafex_vdevice::usb::UmockdevBus>(
        std::move(host_preload));
    if (!umockdev_in_mock_environment()) {
      *error = std::string(lumafex_vdevice::usb::kPreloadLibrary) +
               " is not preloaded (umockdev's testbed needs it)";
      return nullptr;
    }
    return bus.release();
  } catch (const std::exception &failure) {
    *error = failure.what();
    return nullptr;
  }
}

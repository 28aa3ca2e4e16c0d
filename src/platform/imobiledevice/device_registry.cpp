// The registry of normal-mode device objects.
#include "device_registry.h"

#include <sys/socket.h>

#include <map>
#include <utility>

#include "io_guard.h"
#include "library_internals.h"

namespace lumafex::imobiledevice {
namespace {

// Hosts keep device references for as long as they like, so the objects
// are never freed; the registry keeps them reachable.
struct DeviceRegistry {
  std::mutex mutex;
  std::map<std::pair<std::string, Link>, std::unique_ptr<am_device>> devices;
};

DeviceRegistry &registry() {
  static DeviceRegistry *devices = new DeviceRegistry;
  return *devices;
}

} // namespace

Idevice::~Idevice() {
  if (handle_ != nullptr)
    idevice_free(handle_);
}

LockdownConnection::~LockdownConnection() {
  if (client_ == nullptr)
    return;
  SigpipeBlock no_sigpipe;
  lockdownd_client_free(client_);
}

void LockdownConnection::abandon() {
  abandoned_ = true;
  int fd = socket_of(client_);
  if (fd >= 0)
    shutdown(fd, SHUT_RDWR);
}

am_device *device_for(const std::string &udid, Link link) {
  DeviceRegistry &devices = registry();
  std::lock_guard<std::mutex> lock(devices.mutex);
  std::unique_ptr<am_device> &slot = devices.devices[{udid, link}];
  if (!slot)
    slot = std::make_unique<am_device>(udid, link);
  return slot.get();
}

void note_attached(am_device &device, uint32_t mux_handle) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  if (device.attached && device.mux_handle == mux_handle)
    return;
  device.mux_handle = mux_handle;
  device.attachment = device.attachment + 1;
  device.attached = true;
}

void note_detached(am_device &device, uint32_t mux_handle) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  // A late removal of an earlier attachment must not end the current one.
  if (device.attached && device.mux_handle == mux_handle)
    device.attached = false;
}

} // namespace lumafex::imobiledevice

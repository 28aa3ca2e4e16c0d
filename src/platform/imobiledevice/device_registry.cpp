// SPDX-License-Identifier: LGPL-2.1-or-later
// The registry of normal-mode device objects.
#include "device_registry.h"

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

LockdownConnection::LockdownConnection(std::shared_ptr<Idevice> device,
                                       lockdownd_client_t client)
    : device_(std::move(device)), client_(client), fd_(socket_of(client)) {}

LockdownConnection::~LockdownConnection() {
  if (client_ == nullptr)
    return;
  SigpipeBlock no_sigpipe;
  // Freeing ends the session and says goodbye, each waiting for an answer.
  LinkDeadline deadline(fd_, link_, std::chrono::seconds(kIoTimeoutSeconds));
  lockdownd_client_free(client_);
}

void LockdownConnection::abandon() {
  abandoned_ = true;
  if (fd_ >= 0)
    link_.cut(fd_);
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

bool note_detached(am_device &device, uint32_t mux_handle) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  // A late removal of an earlier attachment must not end the current one.
  if (!device.attached || device.mux_handle != mux_handle)
    return false;
  device.attached = false;
  return true;
}

void note_paired(am_device &device) { device.pairings += 1; }

void release_connection_state(am_device &device) {
  if (device.lockdown)
    device.lockdown->abandon(); // the device is gone: no goodbye to wait for
  device.lockdown.reset();
  device.session_open = false;
  device.session_id.clear();
  device.host_id.reset();
  device.idevice.reset();
  device.product_version = 0;
}

void release_if_idle(am_device &device) {
  std::unique_lock<std::mutex> lock(device.operation, std::try_to_lock);
  if (!lock.owns_lock() || device.attached)
    return;
  SigpipeBlock no_sigpipe;
  release_connection_state(device);
}

} // namespace lumafex::imobiledevice

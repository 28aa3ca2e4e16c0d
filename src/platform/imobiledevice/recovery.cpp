// SPDX-License-Identifier: LGPL-2.1-or-later
// Recovery- and DFU-mode devices: their registry, product codes, and
// leaving recovery mode, through iBoot's USB command interface.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "MobileDevice.h"
#include "iboot_client.h"
#include "recovery_device.h"
#include "status_map.h"

namespace lumafex::imobiledevice {
namespace {

struct RecoveryRegistry {
  std::mutex mutex;
  std::map<std::pair<std::string, RestoreMode>,
           std::unique_ptr<am_recovery_device>>
      devices;
  // A removal names the device but not its mode: the object it attached as.
  std::map<std::string, am_recovery_device *> last_attached;
};

RecoveryRegistry &registry() {
  static RecoveryRegistry *devices = new RecoveryRegistry;
  return *devices;
}

uint32_t product_code(AMRecoveryDeviceRef device) {
  if (device == nullptr)
    return 0;
  uint32_t chip = device->chip_id;
  if (chip == 0)
    return 0;
  return (static_cast<uint32_t>(device->board_id) << 24) | chip;
}

} // namespace

am_recovery_device *note_recovery_attached(const std::string &identity,
                                           RestoreMode mode,
                                           unsigned long long ecid,
                                           uint32_t chip_id,
                                           uint32_t board_id) {
  RecoveryRegistry &devices = registry();
  std::lock_guard<std::mutex> lock(devices.mutex);
  std::unique_ptr<am_recovery_device> &slot = devices.devices[{identity, mode}];
  if (!slot)
    slot = std::make_unique<am_recovery_device>(identity, mode, ecid);
  slot->chip_id = chip_id;
  slot->board_id = board_id;
  slot->attached = true;
  devices.last_attached[identity] = slot.get();
  return slot.get();
}

am_recovery_device *note_recovery_detached(const std::string &identity) {
  RecoveryRegistry &devices = registry();
  std::lock_guard<std::mutex> lock(devices.mutex);
  auto found = devices.last_attached.find(identity);
  if (found == devices.last_attached.end())
    return nullptr;
  found->second->attached = false;
  return found->second;
}

} // namespace lumafex::imobiledevice

using namespace lumafex::imobiledevice;

extern "C" {

int32_t AMRecoveryModeDeviceSetAutoBoot(AMRecoveryDeviceRef device,
                                        Boolean enable) {
  if (device == nullptr)
    return kStatusInvalidArgument;
  if (!device->attached)
    return kStatusDeviceDetached;
  IbootClient iboot(device->ecid, device->identity);
  int32_t status = iboot.send_command(std::string("setenv auto-boot ") +
                                      (enable ? "true" : "false"));
  if (status == kStatusOk)
    status = iboot.send_command("saveenv");
  return status;
}

int32_t AMRecoveryModeDeviceReboot(AMRecoveryDeviceRef device) {
  if (device == nullptr)
    return kStatusInvalidArgument;
  if (!device->attached)
    return kStatusDeviceDetached;
  IbootClient iboot(device->ecid, device->identity);
  return iboot.reboot();
}

uint32_t AMRecoveryModeDeviceGetProductType(AMRecoveryDeviceRef device) {
  return product_code(device);
}

uint32_t AMDFUModeDeviceGetProductType(AMRecoveryDeviceRef device) {
  return product_code(device);
}

} // extern "C"

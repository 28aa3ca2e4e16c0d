// SPDX-License-Identifier: LGPL-2.1-or-later
// Moving devices into and out of recovery mode, and naming devices in
// recovery or DFU mode.
#include "Lumafex.h"

#include <cstring>

#include "MobileDevice.h"
#include "device_lock.h"

extern "C" int intorecovery(void *device) {
  AMDeviceRef dev = static_cast<AMDeviceRef>(device);
  lumafex::device::DeviceOperation operation(device);
  try {
    // The request needs a connection; if connecting fails, the request
    // itself reports why.
    AMDeviceConnect(dev);
    return AMDeviceEnterRecovery(dev);
  } catch (...) {
    return -1;
  }
}

extern "C" int outrecovery(void *recovery_device) {
  AMRecoveryDeviceRef dev = static_cast<AMRecoveryDeviceRef>(recovery_device);
  lumafex::device::DeviceOperation operation(recovery_device);
  try {
    // Without auto-boot the device would come straight back to recovery.
    AMRecoveryModeDeviceSetAutoBoot(dev, 1);
    return AMRecoveryModeDeviceReboot(dev);
  } catch (...) {
    return -1;
  }
}

extern "C" int GetOtherModeProductType(void *recovery_device, int mode,
                                       char *product_type) {
  if (recovery_device == nullptr || product_type == nullptr)
    return -1;
  AMRecoveryDeviceRef dev = static_cast<AMRecoveryDeviceRef>(recovery_device);

  uint32_t code = 0;
  try {
    if (mode == EVENT_DFU_CONNECT)
      code = AMDFUModeDeviceGetProductType(dev);
    else if (mode == EVENT_RECOVERY_CONNECT)
      code = AMRecoveryModeDeviceGetProductType(dev);
  } catch (...) {
    code = 0;
  }
  if (code == 0)
    return -2;

  for (const irecv_device_row *row = irecv_devices;
       row->product_type != nullptr; ++row) {
    if (row->product_code == code) {
      std::strcpy(product_type, row->product_type);
      return 0;
    }
  }
  return -2;
}

// SPDX-License-Identifier: LGPL-2.1-or-later
// The device's service ports: lockdown on 62078 and the ports StartService
// hands out, each good for one connection, as on a real device.
#ifndef LUMAFEX_VDEVICE_SERVICES_H
#define LUMAFEX_VDEVICE_SERVICES_H

#include <cstdint>
#include <optional>
#include <string>

#include "runtime.h"

namespace lumafex_vdevice {

// The service name under which port 62078 is served.
extern const char kLockdownService[];

// Reserves a fresh port for `service` (and, for a Wi-Fi device, listens
// on it). Nullopt if no port could be had.
std::optional<uint16_t> start_service(Runtime &runtime, Device &device,
                                      const std::string &service);

// Serves one connection to `service` on this thread. Does not close `fd`.
void serve_device_port(Runtime &runtime, Device &device,
                       const std::string &service, int fd);

// Registers `fd` with the device, serves it and closes it; refused (and
// closed) when the device has gone.
void serve_device_connection(Runtime &runtime, Device &device,
                             const std::string &service, int fd);

} // namespace lumafex_vdevice

#endif

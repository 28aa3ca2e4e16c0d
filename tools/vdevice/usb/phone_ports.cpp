// SPDX-License-Identifier: LGPL-2.1-or-later
#include "phone_ports.h"

#include <sys/socket.h>

#include "services.h"
#include "usbmux_protocol.h"

namespace lumafex_vdevice::usb {

PortOpener phone_port_opener(Runtime &runtime, Device &device) {
  return [&runtime, &device](uint16_t port) -> std::optional<UniqueFd> {
    if (!runtime.model.attached(device))
      return std::nullopt;
    std::string service;
    if (port == kLockdownPort) {
      service = kLockdownService;
    } else if (auto claimed = runtime.model.claim_service(device, port)) {
      service = *claimed;
    } else {
      return std::nullopt;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
      return std::nullopt;
    UniqueFd phone_end(ends[0]);
    int service_end = ends[1];
    bool spawned = runtime.workers.spawn([&runtime, &device, service,
                                          service_end] {
      serve_device_connection(runtime, device, service, service_end);
    });
    if (!spawned) {
      ::close(service_end);
      return std::nullopt;
    }
    return phone_end;
  };
}

} // namespace lumafex_vdevice::usb

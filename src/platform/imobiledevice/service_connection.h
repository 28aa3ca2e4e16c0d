// SPDX-License-Identifier: LGPL-2.1-or-later
// Connections to services that lockdown has started on a device.
//
// AMDeviceStartService hands out the connection's socket, and
// AMDeviceSecureStartService the connection object, whose socket
// AMDServiceConnectionGetSocket returns. Until someone takes a connection
// over (AFCConnectionOpen) or releases it, it waits here, found by its
// socket.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_SERVICE_CONNECTION_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_SERVICE_CONNECTION_H

#include <stdint.h>

#include <memory>

#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/service.h>

#include "MobileDevice.h"
#include "device_registry.h"
#include "link_cut.h"

struct am_service_connection {
  am_service_connection(std::shared_ptr<lumafex::imobiledevice::Idevice> owner,
                        service_client_t service_client, int service_socket,
                        bool uses_tls)
      : device(std::move(owner)), client(service_client), fd(service_socket),
        secure(uses_tls) {}
  ~am_service_connection();
  am_service_connection(const am_service_connection &) = delete;
  am_service_connection &operator=(const am_service_connection &) = delete;

  const std::shared_ptr<lumafex::imobiledevice::Idevice> device;
  const service_client_t client;
  const int fd;
  const bool secure; // TLS runs on the socket
  lumafex::imobiledevice::CutLink link;
};

namespace lumafex::imobiledevice {

// Connects to the service lockdown described, with TLS when it asks for
// it, and keeps the connection waiting. *connection is null on failure.
int32_t open_service_connection(const std::shared_ptr<Idevice> &device,
                                lockdownd_service_descriptor_t descriptor,
                                am_service_connection **connection);

// The waiting connection with that socket, or null.
am_service_connection *waiting_connection(int fd);

// Takes a waiting connection out; null if it is not waiting (any more).
std::unique_ptr<am_service_connection>
take_waiting_connection(am_service_connection *connection);

} // namespace lumafex::imobiledevice

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// Services that ask for TLS (--service-tls): StartService answers
// EnableServiceSSL, and the host's first bytes on the service's connection
// are its TLS handshake, as with a phone's secure services.
#ifndef LUMAFEX_VDEVICE_SERVICE_TLS_H
#define LUMAFEX_VDEVICE_SERVICE_TLS_H

#include <functional>

#include "device_model.h"

namespace lumafex_vdevice {

// Runs the server handshake on `fd`, taking the certificate of any host
// the device trusts, then runs `serve` on one end of a socket pair and
// carries the bytes between its other end and TLS until either side ends.
// A failed handshake ends the connection. `silent` (--fault
// silent-service-tls): the handshake is never answered.
void serve_through_tls(int fd, Device &device, DeviceModel &model, bool silent,
                       const std::function<void(int plain_fd)> &serve);

} // namespace lumafex_vdevice

#endif

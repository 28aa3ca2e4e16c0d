// SPDX-License-Identifier: LGPL-2.1-or-later
// Talking to a started service other than AFC, for the lumafex tool: in
// property lists with a 4-byte big-endian length before each (as
// diagnostics_relay and installation_proxy speak), or as a plain stream of
// bytes (syslog_relay).
//
// Every send, and every wait for a whole message, ends within
// kIoTimeoutSeconds (io_guard.h): a deadline cuts the link of a device
// that stops answering, and the connection fails from then on. A message
// longer than the caller's limit is not read at all: the connection ends,
// since what follows it cannot be trusted.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_SERVICE_STREAM_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_SERVICE_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include <plist/plist.h>

#include "MobileDevice.h"
#include "service_connection.h"

namespace lumafex::imobiledevice {

class ServiceStream {
public:
  // Starts `service` on a device whose session is open and connects to it
  // (with TLS when the device asks for it).
  static int32_t open(AMDeviceRef device, const char *service,
                      std::unique_ptr<ServiceStream> *stream);
  ~ServiceStream();
  ServiceStream(const ServiceStream &) = delete;
  ServiceStream &operator=(const ServiceStream &) = delete;

  // Sends `message` as an XML property list.
  int32_t send(plist_t message);
  // The next property list, of at most `most_bytes`; the caller frees it
  // with plist_free.
  int32_t receive(plist_t *message, size_t most_bytes);
  // Whatever bytes come within `wait_ms` (none is not a failure: *received
  // is 0); a failure once the device has closed the stream.
  int32_t receive_some(char *buffer, size_t capacity, size_t *received,
                       unsigned wait_ms);

private:
  explicit ServiceStream(std::unique_ptr<am_service_connection> connection);
  int32_t receive_exactly(char *buffer, size_t size);

  std::unique_ptr<am_service_connection> connection_;
  bool failed_ = false;
};

} // namespace lumafex::imobiledevice

#endif

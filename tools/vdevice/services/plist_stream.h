// SPDX-License-Identifier: LGPL-2.1-or-later
// The framing most of a phone's services speak after StartService, the
// same as lockdown's: a 32-bit big-endian length, then a plist, XML or
// binary. A service answers in the form the request came in.
#ifndef LUMAFEX_VDEVICE_SERVICES_PLIST_STREAM_H
#define LUMAFEX_VDEVICE_SERVICES_PLIST_STREAM_H

#include <optional>
#include <string>

#include "net/socket_io.h"
#include "plist_codec.h"

namespace lumafex_vdevice {

class PlistStream {
public:
  explicit PlistStream(int fd) : fd_(fd) {}

  // The next message. `bad` is set (and nullopt returned) when the bytes
  // are no plist dict or the length cannot be trusted; the connection
  // should then end.
  std::optional<plist::Parsed> read(bool *bad);
  // The same for a message of any type: the DeviceLink services speak in
  // arrays.
  std::optional<plist::Parsed> read_any(bool *bad);
  // The next request to `service`, or nullopt when the connection is over:
  // the client has gone, or sent what is no plist dict (which is logged
  // under the service's name).
  std::optional<plist::Parsed> read_request(const char *service);
  // In the form of the last message read (XML before any).
  bool write(const plist::Value &message);
  bool write(const plist::Value &message, plist::Format format);
  plist::Format format() const { return format_; }
  int fd() const { return fd_; }

private:
  int fd_;
  plist::Format format_ = plist::Format::xml;
};

} // namespace lumafex_vdevice

#endif

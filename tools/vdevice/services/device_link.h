// SPDX-License-Identifier: LGPL-2.1-or-later
// DeviceLink, what mobilebackup2 and mobilesync speak over the plist
// framing: every message is an array that starts with its name. The
// device opens with ["DLMessageVersionExchange", MAJOR, MINOR]; the host
// answers ["DLMessageVersionExchange", "DLVersionsOk", MAJOR], and the
// device says ["DLMessageDeviceReady"]. ["DLMessageDisconnect", ...] ends
// the connection.
#ifndef LUMAFEX_VDEVICE_SERVICES_DEVICE_LINK_H
#define LUMAFEX_VDEVICE_SERVICES_DEVICE_LINK_H

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "plist_value.h"
#include "services/plist_stream.h"

namespace lumafex_vdevice {

class DeviceLink {
public:
  DeviceLink(int fd, const char *service) : stream_(fd), service_(service) {}

  // The version exchange; false when the host does not answer it with
  // DLVersionsOk (the connection should then end).
  bool exchange_versions(int64_t major, int64_t minor);
  // The next message, an array with its name first; nullopt when the host
  // has gone, disconnected or sent something else.
  std::optional<plist::Value> read();
  bool write(const plist::Value &message);

private:
  PlistStream stream_;
  const char *service_;
};

// The name of a DeviceLink message ("" for none).
std::string device_link_name(const plist::Value &message);
// An array of the given items.
plist::Value device_link_message(std::initializer_list<plist::Value> items);

} // namespace lumafex_vdevice

#endif

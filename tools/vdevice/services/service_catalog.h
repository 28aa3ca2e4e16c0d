// SPDX-License-Identifier: LGPL-2.1-or-later
// The services a device starts through lockdown's StartService, and what
// each asks of the device's state. Any other name is InvalidService, as on
// a phone; so are the developer-image services (instruments, screenshotr,
// simulatelocation), which a phone starts only with a developer image
// mounted.
#ifndef LUMAFEX_VDEVICE_SERVICES_SERVICE_CATALOG_H
#define LUMAFEX_VDEVICE_SERVICES_SERVICE_CATALOG_H

#include <string>
#include <vector>

namespace lumafex_vdevice {

struct ServiceEntry {
  const char *name;
  // Refused with PasswordProtected while the screen is locked, where the
  // device is made to refuse them then (--locked-refuses-afc).
  bool needs_unlocked_device;
};

// Null for a name the device does not start.
const ServiceEntry *find_service(const std::string &name);
std::vector<std::string> service_names();

} // namespace lumafex_vdevice

#endif

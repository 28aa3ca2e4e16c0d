// SPDX-License-Identifier: LGPL-2.1-or-later
// What this back end needs from libimobiledevice that its public headers
// keep opaque on some versions.
//
// - The socket under a lockdown client, for the deadlines that cut a link
//   whose wait cannot end (link_cut.h). No version has a public way to it:
//   the client's first field, its property-list service, is read here;
//   the steps after it go through public calls where the version has them
//   (property_list_service_get_service_client, service_get_connection) and
//   through 1.3's layouts where it does not.
// - The socket under a service client: public (service_get_connection)
//   where the version has it, 1.3's layout otherwise.
// - The device's iOS version, by which libimobiledevice chooses the TLS
//   versions it offers. Versions with idevice_get_device_version learn it
//   in lockdownd_client_new and report it; older ones learn it only in
//   their own handshake, which would also pair and start a session on its
//   own, so the bring-up here tells them the version itself. That one write
//   is made only after the device object's layout has been checked against
//   the public idevice_get_udid and idevice_get_handle.
//
// Only library_internals.cpp knows the layouts. Every socket found through
// one is checked to be a connected stream socket before it is used; where a
// check fails, the back end does without (no deadline of its own on that
// connection, TLS as the library chooses it) and never guesses.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_LIBRARY_INTERNALS_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_LIBRARY_INTERNALS_H

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/service.h>

namespace lumafex::imobiledevice {

// The socket of a lockdown or service client, or -1.
int socket_of(lockdownd_client_t client);
int socket_of(service_client_t client);

// The device's version as libimobiledevice encodes it
// ((major << 16) | (minor << 8) | patch) when the library learnt it
// itself, else 0.
int learnt_device_version(idevice_t device);

// Records `version` (encoded as above) on `device` for a library that does
// not learn it itself.
void set_device_version(idevice_t device, int version);

} // namespace lumafex::imobiledevice

#endif

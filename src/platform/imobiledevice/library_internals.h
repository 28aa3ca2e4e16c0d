// The few things this back end needs from libimobiledevice 1.3 that its
// public headers keep opaque.
//
// - The socket under a lockdown client and under a service client, to put
//   timeouts on it (io_guard.h).
// - An AFC client over a service connection that is already open: a started
//   service accepts one connection, and AMDeviceSecureStartService has made
//   it before AFCConnectionOpen runs. libimobiledevice exports
//   afc_client_new_with_service_client for this but does not declare it.
// - The device's iOS version, which libimobiledevice uses to choose the TLS
//   versions it offers. It learns it only in its own handshake, which would
//   also pair and start a session on its own; the bring-up here does those
//   steps one by one, so it tells the library the version itself.
//
// Only library_internals.cpp knows the layouts, and CMake accepts only
// libimobiledevice 1.3.x, whose layouts these are.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_LIBRARY_INTERNALS_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_LIBRARY_INTERNALS_H

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/service.h>

namespace lumafex::imobiledevice {

// The socket of a lockdown or service client, or -1.
int socket_of(lockdownd_client_t client);
int socket_of(service_client_t client);

// An AFC client speaking over `service`, which stays the caller's: freeing
// the AFC client leaves it open.
afc_error_t afc_client_over(service_client_t service, afc_client_t *client);

// Records the device's version as libimobiledevice encodes it
// ((major << 16) | (minor << 8) | patch) on `device`.
void set_device_version(idevice_t device, int version);

} // namespace lumafex::imobiledevice

#endif

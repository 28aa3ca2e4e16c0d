// SPDX-License-Identifier: LGPL-2.1-or-later
// The private layouts behind library_internals.h. They mirror
// libimobiledevice's own definitions as far as they are used: only the
// leading fields, which every version since 1.3 has in this order. Nothing
// here is allocated, and only the device version is ever written.
#include "library_internals.h"

#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <libimobiledevice/property_list_service.h>
#include <stdint.h>
#include <stdlib.h>

#include "lumafex_imobiledevice_features.h"

namespace {

struct lockdown_client_head {
  property_list_service_client_t parent;
};

#if !LUMAFEX_HAVE_PROPERTY_LIST_SERVICE_GET_SERVICE_CLIENT
struct property_list_service_client_head {
  service_client_t parent;
};
#endif

#if !LUMAFEX_HAVE_SERVICE_GET_CONNECTION
struct service_client_head {
  idevice_connection_t connection;
};
#endif

struct idevice_head {
  char *udid;
  uint32_t mux_id;
  enum idevice_connection_type conn_type;
  void *conn_data;
  int version;
};

// A socket found through a private layout is used only if it is one: a
// connected stream socket.
bool is_connected_stream(int fd) {
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
    return false;
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
      type != SOCK_STREAM)
    return false;
  sockaddr_storage peer;
  socklen_t peer_length = sizeof peer;
  return getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_length) ==
         0;
}

int socket_of_connection(idevice_connection_t connection) {
  int fd = -1;
  if (connection == nullptr ||
      idevice_connection_get_fd(connection, &fd) != IDEVICE_E_SUCCESS)
    return -1;
  return fd;
}

service_client_t service_of(property_list_service_client_t client) {
  if (client == nullptr)
    return nullptr;
#if LUMAFEX_HAVE_PROPERTY_LIST_SERVICE_GET_SERVICE_CLIENT
  service_client_t service = nullptr;
  if (property_list_service_get_service_client(client, &service) !=
      PROPERTY_LIST_SERVICE_E_SUCCESS)
    return nullptr;
  return service;
#else
  return reinterpret_cast<property_list_service_client_head *>(client)->parent;
#endif
}

} // namespace

namespace lumafex::imobiledevice {

int socket_of(service_client_t client) {
  if (client == nullptr)
    return -1;
#if LUMAFEX_HAVE_SERVICE_GET_CONNECTION
  idevice_connection_t connection = nullptr;
  if (service_get_connection(client, &connection) != SERVICE_E_SUCCESS)
    return -1;
  return socket_of_connection(connection);
#else
  int fd = socket_of_connection(
      reinterpret_cast<service_client_head *>(client)->connection);
  return is_connected_stream(fd) ? fd : -1;
#endif
}

int socket_of(lockdownd_client_t client) {
  if (client == nullptr)
    return -1;
  property_list_service_client_t parent =
      reinterpret_cast<lockdown_client_head *>(client)->parent;
  int fd = socket_of(service_of(parent));
  return is_connected_stream(fd) ? fd : -1;
}

int learnt_device_version(idevice_t device) {
#if LUMAFEX_HAVE_IDEVICE_GET_DEVICE_VERSION
  return device == nullptr
             ? 0
             : static_cast<int>(idevice_get_device_version(device));
#else
  (void)device;
  return 0;
#endif
}

void set_device_version(idevice_t device, int version) {
#if LUMAFEX_HAVE_IDEVICE_GET_DEVICE_VERSION
  // The library learns the version itself.
  (void)device;
  (void)version;
#else
  if (device == nullptr)
    return;
  // Written only where the fields before it hold what the public calls
  // report, so the layout is the one mirrored here.
  auto *head = reinterpret_cast<idevice_head *>(device);
  char *udid = nullptr;
  uint32_t handle = 0;
  bool layout_matches =
      idevice_get_udid(device, &udid) == IDEVICE_E_SUCCESS &&
      idevice_get_handle(device, &handle) == IDEVICE_E_SUCCESS &&
      udid != nullptr && head->udid != nullptr &&
      strcmp(udid, head->udid) == 0 && handle == head->mux_id;
  free(udid);
  if (layout_matches)
    head->version = version;
#endif
}

} // namespace lumafex::imobiledevice

// libimobiledevice 1.3's private layouts, as far as library_internals.h
// needs them. These mirror the library's own definitions field for field;
// they are only read (and the version written), never allocated here.
#include "library_internals.h"

#include <libimobiledevice/property_list_service.h>
#include <stdint.h>

struct idevice_private {
  char *udid;
  uint32_t mux_id;
  enum idevice_connection_type conn_type;
  void *conn_data;
  int version;
};

struct service_client_private {
  idevice_connection_t connection;
};

struct property_list_service_client_private {
  service_client_t parent;
};

struct lockdownd_client_private {
  property_list_service_client_t parent;
  int ssl_enabled;
  char *session_id;
  char *udid;
  char *label;
  uint32_t mux_id;
};

extern "C" afc_error_t
afc_client_new_with_service_client(service_client_t service_client,
                                   afc_client_t *client);

namespace lumafex::imobiledevice {
namespace {

int socket_of(idevice_connection_t connection) {
  int fd = -1;
  if (connection == nullptr ||
      idevice_connection_get_fd(connection, &fd) != IDEVICE_E_SUCCESS)
    return -1;
  return fd;
}

} // namespace

int socket_of(service_client_t client) {
  return client == nullptr ? -1 : socket_of(client->connection);
}

int socket_of(lockdownd_client_t client) {
  if (client == nullptr || client->parent == nullptr)
    return -1;
  return socket_of(client->parent->parent);
}

afc_error_t afc_client_over(service_client_t service, afc_client_t *client) {
  return afc_client_new_with_service_client(service, client);
}

void set_device_version(idevice_t device, int version) {
  if (device != nullptr)
    device->version = version;
}

} // namespace lumafex::imobiledevice

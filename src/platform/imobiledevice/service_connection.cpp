// SPDX-License-Identifier: LGPL-2.1-or-later
// Service connections, and the two releases the logic calls for them.
#include "service_connection.h"

#include <map>
#include <mutex>

#include "io_guard.h"
#include "library_internals.h"
#include "link_cut.h"
#include "status_map.h"

namespace lumafex::imobiledevice {
namespace {

struct WaitingConnections {
  std::mutex mutex;
  std::map<int, std::unique_ptr<am_service_connection>> by_socket;
};

WaitingConnections &waiting() {
  static WaitingConnections *connections = new WaitingConnections;
  return *connections;
}

} // namespace

int32_t open_service_connection(const std::shared_ptr<Idevice> &device,
                                lockdownd_service_descriptor_t descriptor,
                                am_service_connection **connection) {
  *connection = nullptr;
  if (!device || descriptor == nullptr)
    return kStatusInvalidArgument;

  // Connect in the clear first, so that the TLS handshake runs under a
  // deadline of its own.
  lockdownd_service_descriptor plain = *descriptor;
  plain.ssl_enabled = 0;
  service_client_t client = nullptr;
  service_error_t error = service_client_new(device->get(), &plain, &client);
  if (error != SERVICE_E_SUCCESS)
    return status_from_service(error);

  int fd = socket_of(client);
  bool secure = descriptor->ssl_enabled != 0;
  auto opened =
      std::make_unique<am_service_connection>(device, client, fd, secure);
  if (fd < 0)
    return status_from_service(SERVICE_E_MUX_ERROR);
  if (secure) {
    LinkDeadline deadline(fd, opened->link,
                          std::chrono::seconds(kIoTimeoutSeconds));
    BlockingSocket blocking(fd);
    error = service_enable_ssl(client);
    if (deadline.expired())
      return status_from_lockdown(LOCKDOWN_E_RECEIVE_TIMEOUT);
    if (error != SERVICE_E_SUCCESS)
      return status_from_service(error);
  }

  WaitingConnections &connections = waiting();
  std::lock_guard<std::mutex> lock(connections.mutex);
  // A socket number is reused only after its connection is closed, so a
  // leftover under the same number is impossible; replace it all the same
  // rather than keep two.
  std::unique_ptr<am_service_connection> &slot = connections.by_socket[fd];
  slot = std::move(opened);
  *connection = slot.get();
  return kStatusOk;
}

am_service_connection *waiting_connection(int fd) {
  WaitingConnections &connections = waiting();
  std::lock_guard<std::mutex> lock(connections.mutex);
  auto found = connections.by_socket.find(fd);
  return found == connections.by_socket.end() ? nullptr : found->second.get();
}

std::unique_ptr<am_service_connection>
take_waiting_connection(am_service_connection *connection) {
  if (connection == nullptr)
    return nullptr;
  WaitingConnections &connections = waiting();
  std::lock_guard<std::mutex> lock(connections.mutex);
  auto found = connections.by_socket.find(connection->fd);
  if (found == connections.by_socket.end() || found->second.get() != connection)
    return nullptr;
  std::unique_ptr<am_service_connection> taken = std::move(found->second);
  connections.by_socket.erase(found);
  return taken;
}

} // namespace lumafex::imobiledevice

am_service_connection::~am_service_connection() {
  lumafex::imobiledevice::SigpipeBlock no_sigpipe;
  service_client_free(client);
}

using namespace lumafex::imobiledevice;

extern "C" {

int AMDServiceConnectionGetSocket(AMDServiceConnectionRef connection) {
  return connection == nullptr ? -1 : connection->fd;
}

void *
AMDServiceConnectionGetSecureIOContext(AMDServiceConnectionRef connection) {
  // Only its being non-null matters to callers: the socket then carries TLS
  // and is no use for plain reads and writes.
  return connection != nullptr && connection->secure ? connection : nullptr;
}

void PlatformServiceHandleClose(int handle) {
  // Only sockets this back end handed out are closed; any other number is
  // not ours to close.
  take_waiting_connection(waiting_connection(handle));
}

void PlatformServiceConnectionRelease(AMDServiceConnectionRef connection) {
  take_waiting_connection(connection);
}

} // extern "C"

// The AFC client operations, over libimobiledevice's AFC client.
//
// AFCConnectionOpen takes over the service connection behind the socket it
// is given (AMDeviceSecureStartService made it), so closing the AFC
// connection closes that service connection too. File information and
// directory listings are read in one request when opened and handed out
// afterwards one pair or name at a time, in the device's order.
#include <stdlib.h>
#include <sys/socket.h>

#include <memory>
#include <optional>

#include <libimobiledevice/afc.h>

#include "MobileDevice.h"
#include "io_guard.h"
#include "library_internals.h"
#include "service_connection.h"
#include "status_map.h"

struct afc_connection {
  afc_connection(afc_client_t afc_client,
                 std::unique_ptr<am_service_connection> service_connection)
      : client(afc_client), service(std::move(service_connection)) {}
  ~afc_connection() {
    // The AFC client first: it speaks over the service connection.
    afc_client_free(client);
  }
  afc_connection(const afc_connection &) = delete;
  afc_connection &operator=(const afc_connection &) = delete;

  const afc_client_t client;
  const std::unique_ptr<am_service_connection> service;
};

namespace lumafex::imobiledevice {
namespace {

// A NULL-terminated list that libimobiledevice allocated, and a cursor.
struct TextList {
  explicit TextList(char **list) : items(list) {}
  ~TextList() { afc_dictionary_free(items); }
  TextList(const TextList &) = delete;
  TextList &operator=(const TextList &) = delete;

  char **const items;
  size_t next = 0;
};

// One AFC request. Keeps SIGPIPE away where the service runs TLS, whose
// writes could raise it (plain AFC traffic is sent without signals), and
// turns the client's result into a status.
class AfcCall {
public:
  explicit AfcCall(const afc_connection &connection) : connection_(connection) {
    if (connection.service->secure)
      guard_.emplace();
  }

  // After the link has failed (nothing came in time, or only part of a
  // reply) the stream is out of step for good. The socket is shut down so
  // that every later request fails at once instead of waiting out its own
  // timeout.
  int32_t result(afc_error_t error) {
    if (error == AFC_E_MUX_ERROR || error == AFC_E_NOT_ENOUGH_DATA)
      shutdown(connection_.service->fd, SHUT_RDWR);
    return status_from_afc(error);
  }

private:
  const afc_connection &connection_;
  std::optional<SigpipeBlock> guard_;
};

} // namespace
} // namespace lumafex::imobiledevice

struct afc_dictionary : lumafex::imobiledevice::TextList {
  using TextList::TextList;
};
struct afc_directory : lumafex::imobiledevice::TextList {
  using TextList::TextList;
};

using namespace lumafex::imobiledevice;

extern "C" {

int32_t AFCConnectionOpen(int socket, uint32_t io_timeout,
                          AFCConnectionRef *connection) {
  // The socket's own timeouts (io_guard.h) bound every exchange already.
  (void)io_timeout;
  if (connection == nullptr)
    return kStatusInvalidArgument;
  *connection = nullptr;
  am_service_connection *service = waiting_connection(socket);
  if (service == nullptr)
    return kStatusInvalidArgument;
  try {
    afc_client_t client = nullptr;
    afc_error_t error = afc_client_over(service->client, &client);
    if (error != AFC_E_SUCCESS)
      return status_from_afc(error);
    auto opened = std::make_unique<afc_connection>(
        client, take_waiting_connection(service));
    if (!opened->service)
      return kStatusInvalidArgument; // released meanwhile by another thread
    *connection = opened.release();
    return kStatusOk;
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

int32_t AFCConnectionClose(AFCConnectionRef connection) {
  if (connection == nullptr)
    return kStatusInvalidArgument;
  AfcCall call(*connection);
  delete connection;
  return kStatusOk;
}

int32_t AFCFileRefOpen(AFCConnectionRef connection, const char *path,
                       uint64_t mode, uint32_t flags, AFCFileRef *file) {
  (void)flags;
  if (connection == nullptr || path == nullptr || file == nullptr)
    return kStatusInvalidArgument;
  afc_file_mode_t afc_mode;
  if (mode == kAFCModeRead)
    afc_mode = AFC_FOPEN_RDONLY;
  else if (mode == kAFCModeWrite)
    afc_mode = AFC_FOPEN_WRONLY; // create, truncate
  else
    return AFC_E_INVALID_ARG;
  AfcCall call(*connection);
  uint64_t handle = 0;
  afc_error_t error =
      afc_file_open(connection->client, path, afc_mode, &handle);
  if (error != AFC_E_SUCCESS)
    return call.result(error);
  *file = handle;
  return kStatusOk;
}

int32_t AFCFileRefRead(AFCConnectionRef connection, AFCFileRef file,
                       void *buffer, uint32_t *length) {
  if (connection == nullptr || buffer == nullptr || length == nullptr)
    return kStatusInvalidArgument;
  AfcCall call(*connection);
  uint32_t wanted = *length;
  uint32_t delivered = 0;
  *length = 0;
  if (wanted == 0)
    return kStatusOk;
  afc_error_t error =
      afc_file_read(connection->client, file, static_cast<char *>(buffer),
                    wanted, &delivered);
  if (error != AFC_E_SUCCESS)
    return call.result(error);
  *length = delivered;
  return kStatusOk;
}

int32_t AFCFileRefWrite(AFCConnectionRef connection, AFCFileRef file,
                        const void *buffer, uint32_t length) {
  if (connection == nullptr || (buffer == nullptr && length > 0))
    return kStatusInvalidArgument;
  AfcCall call(*connection);
  const char *bytes = static_cast<const char *>(buffer);
  while (length > 0) {
    uint32_t written = 0;
    afc_error_t error =
        afc_file_write(connection->client, file, bytes, length, &written);
    if (error != AFC_E_SUCCESS)
      return call.result(error);
    if (written == 0 || written > length)
      return AFC_E_WRITE_ERROR;
    bytes += written;
    length -= written;
  }
  return kStatusOk;
}

int32_t AFCFileRefClose(AFCConnectionRef connection, AFCFileRef file) {
  if (connection == nullptr)
    return kStatusInvalidArgument;
  AfcCall call(*connection);
  return call.result(afc_file_close(connection->client, file));
}

int32_t AFCFileInfoOpen(AFCConnectionRef connection, const char *path,
                        AFCDictionaryRef *info) {
  if (connection == nullptr || path == nullptr || info == nullptr)
    return kStatusInvalidArgument;
  *info = nullptr;
  AfcCall call(*connection);
  char **pairs = nullptr;
  afc_error_t error = afc_get_file_info(connection->client, path, &pairs);
  if (error != AFC_E_SUCCESS) {
    afc_dictionary_free(pairs);
    return call.result(error);
  }
  try {
    *info = new afc_dictionary(pairs);
  } catch (...) {
    afc_dictionary_free(pairs);
    return kStatusOutOfMemory;
  }
  return kStatusOk;
}

int32_t AFCKeyValueRead(AFCDictionaryRef info, char **key, char **value) {
  if (info == nullptr || key == nullptr || value == nullptr)
    return kStatusInvalidArgument;
  *key = nullptr;
  *value = nullptr;
  char **items = info->items;
  // A key without its value ends the list like its end does.
  if (items == nullptr || items[info->next] == nullptr ||
      items[info->next + 1] == nullptr)
    return kStatusOk;
  *key = items[info->next];
  *value = items[info->next + 1];
  info->next += 2;
  return kStatusOk;
}

int32_t AFCKeyValueClose(AFCDictionaryRef info) {
  delete info;
  return kStatusOk;
}

int32_t AFCDirectoryOpen(AFCConnectionRef connection, const char *path,
                         AFCDirectoryRef *directory) {
  if (connection == nullptr || path == nullptr || directory == nullptr)
    return kStatusInvalidArgument;
  *directory = nullptr;
  AfcCall call(*connection);
  char **names = nullptr;
  afc_error_t error = afc_read_directory(connection->client, path, &names);
  if (error != AFC_E_SUCCESS) {
    afc_dictionary_free(names);
    return call.result(error);
  }
  try {
    *directory = new afc_directory(names);
  } catch (...) {
    afc_dictionary_free(names);
    return kStatusOutOfMemory;
  }
  return kStatusOk;
}

int32_t AFCDirectoryRead(AFCConnectionRef connection, AFCDirectoryRef directory,
                         char **name) {
  (void)connection;
  if (directory == nullptr || name == nullptr)
    return kStatusInvalidArgument;
  char **items = directory->items;
  if (items == nullptr || items[directory->next] == nullptr) {
    *name = nullptr;
    return kStatusOk;
  }
  *name = items[directory->next++];
  return kStatusOk;
}

int32_t AFCDirectoryClose(AFCConnectionRef connection,
                          AFCDirectoryRef directory) {
  (void)connection;
  delete directory;
  return kStatusOk;
}

int32_t AFCDirectoryCreate(AFCConnectionRef connection, const char *path) {
  if (connection == nullptr || path == nullptr)
    return kStatusInvalidArgument;
  AfcCall call(*connection);
  return call.result(afc_make_directory(connection->client, path));
}

int32_t AFCRemovePath(AFCConnectionRef connection, const char *path) {
  if (connection == nullptr || path == nullptr)
    return kStatusInvalidArgument;
  AfcCall call(*connection);
  return call.result(afc_remove_path(connection->client, path));
}

} // extern "C"

// SPDX-License-Identifier: LGPL-2.1-or-later
// The AFC client operations, over the back end's own AFC client
// (afc_client.h).
//
// AFCConnectionOpen takes over the service connection behind the socket it
// is given (AMDeviceSecureStartService made it), so closing the AFC
// connection closes that service connection too. File information and
// directory listings are read in one request when opened and handed out
// afterwards one pair or name at a time, in the device's order.
#include <memory>

#include "MobileDevice.h"
#include "afc_client.h"
#include "afc_connection.h"
#include "afc_pipeline.h"
#include "afc_prefetch.h"
#include "service_connection.h"
#include "status_map.h"

namespace lumafex::imobiledevice {
namespace {

// AFC's open modes on the wire.
constexpr uint64_t kAfcOpenReadOnly = 1;      // "r"
constexpr uint64_t kAfcOpenWriteTruncate = 3; // "w"

// A reply's list of texts, and a cursor.
struct TextList {
  AfcTexts texts;
  size_t next = 0;
};

} // namespace
} // namespace lumafex::imobiledevice

struct afc_dictionary : lumafex::imobiledevice::TextList {};
struct afc_directory : lumafex::imobiledevice::TextList {};

using namespace lumafex::imobiledevice;

extern "C" {

int32_t AFCConnectionOpen(int socket, uint32_t io_timeout,
                          AFCConnectionRef *connection) {
  // Every request has its own deadline (afc_client.h).
  (void)io_timeout;
  if (connection == nullptr)
    return kStatusInvalidArgument;
  *connection = nullptr;
  am_service_connection *service = waiting_connection(socket);
  // The client speaks AFC in the clear; a service that runs TLS on its
  // socket is refused, as the logic refuses it too.
  if (service == nullptr || service->secure)
    return kStatusInvalidArgument;
  try {
    std::unique_ptr<am_service_connection> taken =
        take_waiting_connection(service);
    if (!taken)
      return kStatusInvalidArgument; // released meanwhile by another thread
    *connection = new afc_connection(std::move(taken));
    return kStatusOk;
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

int32_t AFCConnectionClose(AFCConnectionRef connection) {
  if (connection == nullptr)
    return kStatusInvalidArgument;
  delete connection;
  return kStatusOk;
}

int32_t AFCFileRefOpen(AFCConnectionRef connection, const char *path,
                       uint64_t mode, uint32_t flags, AFCFileRef *file) {
  (void)flags;
  if (connection == nullptr || path == nullptr || file == nullptr)
    return kStatusInvalidArgument;
  // The logic reads with the platform's read mode (2) and writes with 3.
  // AFC's own mode 2 is "r+", which a phone grants only for a file its
  // user may also write, so reading goes out as AFC's read-only mode 1
  // ("r"), as every other AFC client reads; 3 is "w" (create, truncate)
  // on both sides. The others are not used.
  uint64_t afc_mode;
  if (mode == kAFCModeRead)
    afc_mode = kAfcOpenReadOnly;
  else if (mode == kAFCModeWrite)
    afc_mode = kAfcOpenWriteTruncate;
  else
    return kAfcInvalidArgument;
  uint64_t handle = 0;
  int32_t status = kStatusOutOfMemory;
  try {
    status = connection->pipeline.open_file(path, afc_mode, &handle);
  } catch (...) {
  }
  if (status != kStatusOk)
    return status;
  *file = handle;
  return kStatusOk;
}

int32_t AFCFileRefRead(AFCConnectionRef connection, AFCFileRef file,
                       void *buffer, uint32_t *length) {
  if (connection == nullptr || buffer == nullptr || length == nullptr)
    return kStatusInvalidArgument;
  uint32_t wanted = *length;
  *length = 0;
  if (wanted == 0)
    return kStatusOk;
  uint32_t delivered = 0;
  int32_t status = kStatusOutOfMemory;
  try {
    status = connection->pipeline.read_file(file, buffer, wanted, &delivered);
  } catch (...) {
  }
  if (status != kStatusOk)
    return status;
  *length = delivered;
  return kStatusOk;
}

int32_t AFCFileRefWrite(AFCConnectionRef connection, AFCFileRef file,
                        const void *buffer, uint32_t length) {
  if (connection == nullptr || (buffer == nullptr && length > 0))
    return kStatusInvalidArgument;
  try {
    return connection->pipeline.write_file(file, buffer, length);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

int32_t AFCFileRefClose(AFCConnectionRef connection, AFCFileRef file) {
  if (connection == nullptr)
    return kStatusInvalidArgument;
  try {
    return connection->pipeline.close_file(file);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

int32_t AFCFileInfoOpen(AFCConnectionRef connection, const char *path,
                        AFCDictionaryRef *info) {
  if (connection == nullptr || path == nullptr || info == nullptr)
    return kStatusInvalidArgument;
  *info = nullptr;
  try {
    auto opened = std::make_unique<afc_dictionary>();
    int32_t status = connection->pipeline.file_info(path, &opened->texts);
    if (status != kStatusOk)
      return status;
    *info = opened.release();
    return kStatusOk;
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

int32_t AFCKeyValueRead(AFCDictionaryRef info, char **key, char **value) {
  if (info == nullptr || key == nullptr || value == nullptr)
    return kStatusInvalidArgument;
  *key = nullptr;
  *value = nullptr;
  const std::vector<char *> &items = info->texts.items;
  // A key without its value ends the list like its end does.
  if (info->next + 1 >= items.size() || items[info->next] == nullptr ||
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
  try {
    auto opened = std::make_unique<afc_directory>();
    int32_t status = connection->pipeline.read_directory(path, &opened->texts);
    if (status != kStatusOk)
      return status;
    *directory = opened.release();
    return kStatusOk;
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

int32_t AFCDirectoryRead(AFCConnectionRef connection, AFCDirectoryRef directory,
                         char **name) {
  (void)connection;
  if (directory == nullptr || name == nullptr)
    return kStatusInvalidArgument;
  const std::vector<char *> &items = directory->texts.items;
  *name = directory->next < items.size() ? items[directory->next] : nullptr;
  if (*name != nullptr)
    ++directory->next;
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
  try {
    return connection->pipeline.make_directory(path);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

int32_t AFCRemovePath(AFCConnectionRef connection, const char *path) {
  if (connection == nullptr || path == nullptr)
    return kStatusInvalidArgument;
  try {
    return connection->pipeline.remove_path(path);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

void PlatformAFCExpectFiles(AFCConnectionRef connection,
                            const char *const *paths, size_t count,
                            uint64_t mode) {
  if (connection == nullptr || paths == nullptr)
    return;
  // Only reading opens are asked ahead: a writing one would create or
  // empty a file before its turn.
  if (mode != kAFCModeRead)
    return;
  try {
    // Asked ahead with AFC's read-only mode, which never creates a file:
    // a path gone since it was listed must not come back empty.
    connection->pipeline.expect_files(paths, count, kAfcOpenReadOnly);
  } catch (...) {
    // Asking ahead is only for speed; the requests will be made in turn.
  }
}

void PlatformAFCForgetExpected(AFCConnectionRef connection) {
  if (connection == nullptr)
    return;
  try {
    connection->pipeline.forget_expected();
  } catch (...) {
  }
}

void PlatformAFCExpectListing(AFCConnectionRef connection, const char *path) {
  if (connection == nullptr || path == nullptr)
    return;
  try {
    connection->pipeline.expect_listing(path);
  } catch (...) {
  }
}

void PlatformAFCExpectNewFiles(AFCConnectionRef connection,
                               const char *const *paths, size_t count) {
  if (connection == nullptr || paths == nullptr)
    return;
  try {
    connection->pipeline.expect_new_files(paths, count);
  } catch (...) {
    // Made in turn instead.
  }
}

int32_t PlatformAFCCloseLater(AFCConnectionRef connection, AFCFileRef file,
                              bool *later) {
  *later = false;
  if (connection == nullptr)
    return kStatusInvalidArgument;
  try {
    return connection->pipeline.close_later(file, later);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

bool PlatformAFCTakeOutcome(AFCConnectionRef connection, bool wait,
                            int32_t *status) {
  if (connection == nullptr)
    return false;
  try {
    return connection->pipeline.take_outcome(wait, status);
  } catch (...) {
    *status = kStatusOutOfMemory;
    return true;
  }
}

void PlatformAFCForgetNewFiles(AFCConnectionRef connection) {
  if (connection == nullptr)
    return;
  try {
    connection->pipeline.forget_new_files();
  } catch (...) {
  }
}

} // extern "C"

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service_stream.h"

#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include <libimobiledevice/service.h>

#include "io_guard.h"
#include "link_cut.h"
#include "plist_parse.h"
#include "status_map.h"

namespace lumafex::imobiledevice {
namespace {

int32_t link_failed() { return status_from_service(SERVICE_E_MUX_ERROR); }

int32_t timed_out() { return status_from_service(SERVICE_E_TIMEOUT); }

} // namespace

int32_t ServiceStream::open(AMDeviceRef device, const char *service,
                            std::unique_ptr<ServiceStream> *stream) {
  stream->reset();
  CFStringRef name = CFStringCreateWithCString(nullptr, service,
                                               kCFStringEncodingUTF8);
  if (name == nullptr)
    return kStatusOutOfMemory;
  AMDServiceConnectionRef started = nullptr;
  int32_t status = AMDeviceSecureStartService(device, name, nullptr, &started);
  CFRelease(name);
  if (status != kStatusOk)
    return status;
  std::unique_ptr<am_service_connection> owned =
      take_waiting_connection(started);
  if (!owned)
    return kStatusInvalidArgument;
  stream->reset(new ServiceStream(std::move(owned)));
  return kStatusOk;
}

ServiceStream::ServiceStream(std::unique_ptr<am_service_connection> connection)
    : connection_(std::move(connection)) {}

ServiceStream::~ServiceStream() = default;

int32_t ServiceStream::send(plist_t message) {
  if (failed_)
    return link_failed();
  char *xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(message, &xml, &length);
  if (xml == nullptr)
    return kStatusOutOfMemory;
  std::string data(4, '\0');
  data[0] = static_cast<char>(length >> 24);
  data[1] = static_cast<char>(length >> 16);
  data[2] = static_cast<char>(length >> 8);
  data[3] = static_cast<char>(length);
  data.append(xml, length);
  free(xml);

  SigpipeBlock no_sigpipe;
  LinkDeadline deadline(connection_->fd, connection_->link,
                        std::chrono::seconds(kIoTimeoutSeconds));
  size_t done = 0;
  while (done < data.size()) {
    uint32_t sent = 0;
    service_error_t error =
        service_send(connection_->client, data.data() + done,
                     static_cast<uint32_t>(data.size() - done), &sent);
    if (error != SERVICE_E_SUCCESS || sent == 0 || deadline.expired()) {
      failed_ = true;
      return deadline.expired() ? timed_out() : link_failed();
    }
    done += sent;
  }
  return kStatusOk;
}

int32_t ServiceStream::receive_exactly(char *buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    uint32_t received = 0;
    // Short waits, so that the deadline (which cuts the link) and not the
    // library's own wait decides when the device has taken too long.
    service_error_t error = service_receive_with_timeout(
        connection_->client, buffer + done, static_cast<uint32_t>(size - done),
        &received, 1000);
    if (error == SERVICE_E_TIMEOUT && received == 0)
      continue;
    if ((error != SERVICE_E_SUCCESS && error != SERVICE_E_TIMEOUT) ||
        received == 0)
      return link_failed();
    done += received;
  }
  return kStatusOk;
}

int32_t ServiceStream::receive(plist_t *message, size_t most_bytes) {
  *message = nullptr;
  if (failed_)
    return link_failed();
  SigpipeBlock no_sigpipe;
  LinkDeadline deadline(connection_->fd, connection_->link,
                        std::chrono::seconds(kIoTimeoutSeconds));
  unsigned char prefix[4];
  int32_t status = receive_exactly(reinterpret_cast<char *>(prefix), 4);
  size_t length = (size_t{prefix[0]} << 24) | (size_t{prefix[1]} << 16) |
                  (size_t{prefix[2]} << 8) | size_t{prefix[3]};
  if (status == kStatusOk && length > most_bytes)
    status = link_failed();
  std::vector<char> body;
  if (status == kStatusOk) {
    body.resize(length);
    status = receive_exactly(body.data(), body.size());
  }
  if (deadline.expired())
    status = timed_out();
  if (status != kStatusOk) {
    failed_ = true;
    connection_->link.cut(connection_->fd);
    return status;
  }
  PlistHolder parsed = parse_plist(body.data(), body.size());
  if (!parsed)
    return status_from_service(SERVICE_E_UNKNOWN_ERROR);
  *message = static_cast<plist_t>(parsed.release());
  return kStatusOk;
}

int32_t ServiceStream::receive_some(char *buffer, size_t capacity,
                                    size_t *received, unsigned wait_ms) {
  *received = 0;
  if (failed_)
    return link_failed();
  SigpipeBlock no_sigpipe;
  uint32_t got = 0;
  service_error_t error = service_receive_with_timeout(
      connection_->client, buffer, static_cast<uint32_t>(capacity), &got,
      wait_ms);
  *received = got;
  // Nothing within the wait is no failure; nothing at once, or an error,
  // means the device closed the stream.
  if (error == SERVICE_E_TIMEOUT || (error == SERVICE_E_SUCCESS && got > 0))
    return kStatusOk;
  failed_ = true;
  return link_failed();
}

} // namespace lumafex::imobiledevice

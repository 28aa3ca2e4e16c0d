// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/image_mounter.h"

#include <algorithm>
#include <cstdint>

#include "net/socket_io.h"
#include "services/plist_stream.h"

namespace lumafex_vdevice {

namespace {

using plist::Value;

// A developer disk image is some 20 MiB, a personalized one some hundreds;
// anything larger is no image.
constexpr int64_t kMaxImageSize = 2LL << 30;

Value with_status(const std::string &status) {
  Value body;
  body.set("Status", Value::string(status));
  return body;
}

// The wording of a phone's DetailedError is not documented; the Error
// names are what libimobiledevice's tool tells apart.
Value error(const std::string &name, const std::string &detail) {
  Value body;
  body.set("DetailedError", Value::string(detail));
  body.set("Error", Value::string(name));
  return body;
}

// Takes `size` bytes of image and drops them.
bool drain(int fd, int64_t size) {
  char buffer[64 * 1024];
  while (size > 0) {
    auto chunk = static_cast<std::size_t>(
        std::min<int64_t>(size, static_cast<int64_t>(sizeof buffer)));
    if (read_exact(fd, buffer, chunk) != IoResult::ok)
      return false;
    size -= static_cast<int64_t>(chunk);
  }
  return true;
}

} // namespace

void serve_image_mounter(int fd) {
  PlistStream stream(fd);
  for (;;) {
    auto request = stream.read_request("mobile_image_mounter");
    if (!request)
      return;
    const Value &body = request->value;
    const std::string *command = body.find_string("Command");
    std::string name = command ? *command : std::string();
    bool ok = true;
    if (name == "LookupImage") {
      Value reply;
      reply.set("ImageSignature", Value::array());
      reply.set("Status", Value::string("Complete"));
      ok = stream.write(reply);
    } else if (name == "ReceiveBytes") {
      auto size = body.find_integer("ImageSize");
      if (!size || *size <= 0 || *size > kMaxImageSize) {
        ok = stream.write(
            error("InvalidImageSize", "ImageSize is missing or too large"));
      } else {
        ok = stream.write(with_status("ReceiveBytesAck")) && drain(fd, *size) &&
             stream.write(with_status("Complete"));
      }
    } else if (name == "MountImage") {
      ok = stream.write(
          error("ImageMountFailed",
                "Error Domain=com.apple.MobileStorage.ErrorDomain Code=-2 "
                "\"Failed to mount the image: its signature could not be "
                "verified for this device\""));
    } else if (name == "UnmountImage") {
      ok = stream.write(error("InternalError",
                              "Failed to unmount: there is no matching "
                              "entry in the device's mounted images"));
    } else if (name == "QueryDeveloperModeStatus") {
      Value reply;
      reply.set("DeveloperModeStatus", Value::boolean(false));
      ok = stream.write(reply);
    } else if (name == "Hangup") {
      stream.write(with_status("Complete"));
      return;
    } else {
      ok = stream.write(error("UnknownCommand", "Unknown command " + name));
    }
    if (!ok)
      return;
  }
}

} // namespace lumafex_vdevice

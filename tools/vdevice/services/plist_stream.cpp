// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/plist_stream.h"

#include "lockdown_message.h"
#include "log.h"

namespace lumafex_vdevice {

std::optional<plist::Parsed> PlistStream::read(bool *bad) {
  auto message = read_any(bad);
  if (message && !message->value.is(plist::Type::dict)) {
    *bad = true;
    return std::nullopt;
  }
  return message;
}

std::optional<plist::Parsed> PlistStream::read_any(bool *bad) {
  *bad = false;
  unsigned char prefix[4];
  if (read_exact(fd_, prefix, sizeof prefix) != IoResult::ok)
    return std::nullopt;
  auto length = decode_lockdown_length(prefix);
  if (!length) {
    *bad = true;
    return std::nullopt;
  }
  std::string body(*length, '\0');
  if (read_exact(fd_, body.data(), body.size()) != IoResult::ok)
    return std::nullopt;
  auto message = plist::parse(body);
  if (!message) {
    *bad = true;
    return std::nullopt;
  }
  format_ = message->format;
  return message;
}

std::optional<plist::Parsed> PlistStream::read_request(const char *service) {
  bool bad = false;
  auto request = read(&bad);
  if (!request && bad)
    log_line(std::string(service) +
             ": closing after a message that is no plist dict");
  return request;
}

bool PlistStream::write(const plist::Value &message) {
  return write(message, format_);
}

bool PlistStream::write(const plist::Value &message, plist::Format format) {
  std::string bytes = encode_lockdown_message(message, format);
  return write_all(fd_, bytes.data(), bytes.size()) == IoResult::ok;
}

} // namespace lumafex_vdevice

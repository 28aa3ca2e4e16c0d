// SPDX-License-Identifier: LGPL-2.1-or-later
#include "lockdown_message.h"

namespace lumafex_vdevice {

std::optional<uint32_t> decode_lockdown_length(const unsigned char *prefix) {
  uint32_t length = (static_cast<uint32_t>(prefix[0]) << 24) |
                    (static_cast<uint32_t>(prefix[1]) << 16) |
                    (static_cast<uint32_t>(prefix[2]) << 8) |
                    static_cast<uint32_t>(prefix[3]);
  if (length == 0 || length > kLockdownMaxMessage)
    return std::nullopt;
  return length;
}

std::optional<plist::Parsed> decode_lockdown_request(std::string_view body) {
  auto parsed = plist::parse(body);
  if (!parsed || !parsed->value.is(plist::Type::dict))
    return std::nullopt;
  return parsed;
}

std::string encode_lockdown_message(const plist::Value &body,
                                    plist::Format format) {
  std::string bytes = plist::write(body, format);
  auto length = static_cast<uint32_t>(bytes.size());
  std::string out;
  out.reserve(4 + bytes.size());
  out += static_cast<char>((length >> 24) & 0xff);
  out += static_cast<char>((length >> 16) & 0xff);
  out += static_cast<char>((length >> 8) & 0xff);
  out += static_cast<char>(length & 0xff);
  out += bytes;
  return out;
}

} // namespace lumafex_vdevice

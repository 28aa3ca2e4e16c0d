// SPDX-License-Identifier: LGPL-2.1-or-later
// lockdownd framing: a 32-bit big-endian length, then a plist, XML or
// binary; lockdownd answers in the form the request came in.
#ifndef LUMAFEX_VDEVICE_LOCKDOWN_MESSAGE_H
#define LUMAFEX_VDEVICE_LOCKDOWN_MESSAGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plist_codec.h"

namespace lumafex_vdevice {

constexpr std::size_t kLockdownMaxMessage = 1 << 20;

// The body length from the 4-byte prefix; nullopt for 0 or oversized.
std::optional<uint32_t> decode_lockdown_length(const unsigned char *prefix);

// A request is a dict in either form; anything else is refused.
std::optional<plist::Parsed> decode_lockdown_request(std::string_view body);

std::string encode_lockdown_message(const plist::Value &body,
                                    plist::Format format);

} // namespace lumafex_vdevice

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// Property lists to bytes and back, through libplist: XML and binary
// ("bplist00"), the two forms lockdownd reads and answers in.
#ifndef LUMAFEX_VDEVICE_PLIST_CODEC_H
#define LUMAFEX_VDEVICE_PLIST_CODEC_H

#include <optional>
#include <string>
#include <string_view>

#include "plist_value.h"

namespace lumafex_vdevice::plist {

enum class Format { xml, binary };

struct Parsed {
  Value value;
  Format format = Format::xml;
};

// Nesting deeper than this is refused; real messages use three levels.
constexpr int kMaxDepth = 32;

// One property list in either form. Nullopt for anything libplist cannot
// read, for nesting beyond kMaxDepth and for types the protocols never
// carry (UIDs, nulls).
std::optional<Parsed> parse(std::string_view bytes);
// Only the XML form, as usbmuxd reads its requests.
std::optional<Value> parse_xml(std::string_view bytes);

std::string write(const Value &value, Format format);
inline std::string to_xml(const Value &value) {
  return write(value, Format::xml);
}

} // namespace lumafex_vdevice::plist

#endif

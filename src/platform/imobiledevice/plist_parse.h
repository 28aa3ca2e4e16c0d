// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading plists the same way on every libplist version.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_PLIST_PARSE_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_PLIST_PARSE_H

#include <stddef.h>

#include <memory>
#include <string>

#include <plist/plist.h>

namespace lumafex::imobiledevice {

struct FreePlist {
  void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistHolder = std::unique_ptr<void, FreePlist>;

// An XML or binary plist; null for anything else.
PlistHolder parse_plist(const char *data, size_t size);

// The string under `key` in the dictionary `dict`; empty when there is no
// such string.
std::string string_at(plist_t dict, const char *key);

} // namespace lumafex::imobiledevice

#endif

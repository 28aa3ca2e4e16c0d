// Parsing plists from memory the same way on every libplist version.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_PLIST_PARSE_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_PLIST_PARSE_H

#include <stddef.h>

#include <memory>

#include <plist/plist.h>

namespace lumafex::imobiledevice {

struct FreePlist {
  void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistHolder = std::unique_ptr<void, FreePlist>;

// An XML or binary plist; null for anything else.
PlistHolder parse_plist(const char *data, size_t size);

} // namespace lumafex::imobiledevice

#endif

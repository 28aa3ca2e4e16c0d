// SPDX-License-Identifier: LGPL-2.1-or-later
// Between device values (libplist) and our CoreFoundation objects.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_CF_VALUES_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_CF_VALUES_H

#include <optional>
#include <string>

#include <plist/plist.h>

#include "CoreFoundation.h"

namespace lumafex::imobiledevice {

// The UTF-8 text of a string; nothing for null.
std::optional<std::string> text_of(CFStringRef string);

// A new object for a scalar value: CFString for strings, CFNumber for
// integers and reals, CFBoolean, CFData, CFDate. Null for arrays,
// dictionaries and anything else, and for text that is not UTF-8. The
// caller releases the result.
CFTypeRef cf_value_of(plist_t value);

} // namespace lumafex::imobiledevice

#endif

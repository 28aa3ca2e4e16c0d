// SPDX-License-Identifier: LGPL-2.1-or-later
// Device values as the UTF-8 text the host receives.
#ifndef LUMAFEX_DEVICE_VALUE_TEXT_H
#define LUMAFEX_DEVICE_VALUE_TEXT_H

#include "CoreFoundation.h"

namespace lumafex::device {

// A malloc'ed, NUL-terminated text for `value` that the caller frees, or
// null for a kind of value without a text form, or when memory runs out.
//   string  -> its UTF-8 bytes
//   number  -> decimal ("%lld" for integers, "%.17g" for floating point)
//   boolean -> "true" / "false"
//   data    -> base64, standard alphabet, padded
//   date    -> seconds since 2001-01-01, as an integer when whole
char *value_to_text(CFTypeRef value);

} // namespace lumafex::device

#endif

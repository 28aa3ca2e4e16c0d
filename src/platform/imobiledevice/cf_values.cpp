// SPDX-License-Identifier: LGPL-2.1-or-later
// Device values as CoreFoundation objects.
#include "cf_values.h"

#include "lumafex_imobiledevice_features.h"

#include <stdint.h>
#include <stdlib.h>

#include <vector>

namespace lumafex::imobiledevice {
namespace {

[[maybe_unused]] constexpr double kSecondsFrom1970To2001 = 978307200.0;

// Seconds since 2001-01-01, as CoreFoundation counts. libplist keeps the
// device's double but hands it out only in parts: whole seconds truncated
// toward zero (a 32-bit count from 2001, ending in 2069, where
// plist_get_unix_date_val is missing) and the fraction's microseconds
// without their sign. Only within the second before 2001-01-01 is the
// sign lost.
double date_seconds(plist_t date) {
  int32_t seconds = 0;
  int32_t microseconds = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // Deprecated in newer libplist, and still its only way to the fraction.
  plist_get_date_val(date, &seconds, &microseconds);
#pragma GCC diagnostic pop
  double whole = seconds;
#if LUMAFEX_HAVE_PLIST_GET_UNIX_DATE_VAL
  int64_t unix_seconds = 0;
  plist_get_unix_date_val(date, &unix_seconds);
  whole = static_cast<double>(unix_seconds) - kSecondsFrom1970To2001;
#endif
  double fraction = microseconds / 1e6;
  return whole < 0 ? whole - fraction : whole + fraction;
}

} // namespace

std::optional<std::string> text_of(CFStringRef string) {
  if (string == nullptr)
    return std::nullopt;
  // Four bytes of UTF-8 per UTF-16 unit is always enough.
  std::vector<char> buffer(static_cast<size_t>(CFStringGetLength(string)) * 4 +
                           1);
  if (!CFStringGetCString(string, buffer.data(),
                          static_cast<CFIndex>(buffer.size()),
                          kCFStringEncodingUTF8))
    return std::nullopt;
  return std::string(buffer.data());
}

CFTypeRef cf_value_of(plist_t value) {
  if (value == nullptr)
    return nullptr;
  switch (plist_get_node_type(value)) {
  case PLIST_STRING: {
    char *text = nullptr;
    plist_get_string_val(value, &text);
    CFTypeRef result =
        text ? CFStringCreateWithCString(kCFAllocatorDefault, text,
                                         kCFStringEncodingUTF8)
             : nullptr;
    free(text);
    return result;
  }
  case PLIST_UINT: {
    // libplist keeps integers as 64 bits without a sign; device values
    // (UniqueChipID and the like) fit a signed 64-bit number.
    uint64_t number = 0;
    plist_get_uint_val(value, &number);
    int64_t signed_number = static_cast<int64_t>(number);
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type,
                          &signed_number);
  }
  case PLIST_REAL: {
    double number = 0;
    plist_get_real_val(value, &number);
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &number);
  }
  case PLIST_BOOLEAN: {
    uint8_t truth = 0;
    plist_get_bool_val(value, &truth);
    return CFRetain(truth ? kCFBooleanTrue : kCFBooleanFalse);
  }
  case PLIST_DATA: {
    uint64_t length = 0;
    const char *bytes = plist_get_data_ptr(value, &length);
    return CFDataCreate(kCFAllocatorDefault,
                        reinterpret_cast<const uint8_t *>(bytes),
                        static_cast<CFIndex>(length));
  }
  case PLIST_DATE:
    return CFDateCreate(kCFAllocatorDefault, date_seconds(value));
  default:
    return nullptr;
  }
}

} // namespace lumafex::imobiledevice

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "value_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumafex::device {
namespace {

char *copy_text(const char *text) {
  size_t size = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(size));
  if (copy != nullptr)
    std::memcpy(copy, text, size);
  return copy;
}

// 4 bytes per UTF-16 unit covers every UTF-8 form (a unit outside the
// surrogates takes at most 3 bytes, a surrogate pair 4), plus the NUL.
char *string_text(CFStringRef string) {
  CFIndex length = CFStringGetLength(string);
  if (length < 0 || static_cast<uint64_t>(length) > (SIZE_MAX - 1) / 4)
    return nullptr;
  CFIndex size = 4 * length + 1;
  char *text = static_cast<char *>(std::malloc(static_cast<size_t>(size)));
  if (text == nullptr)
    return nullptr;
  if (!CFStringGetCString(string, text, size, kCFStringEncodingUTF8)) {
    std::free(text);
    return nullptr;
  }
  return text;
}

char *number_text(CFNumberRef number) {
  char text[40];
  if (CFNumberIsFloatType(number)) {
    double value = 0;
    CFNumberGetValue(number, kCFNumberDoubleType, &value);
    std::snprintf(text, sizeof text, "%.17g", value);
  } else {
    int64_t value = 0;
    CFNumberGetValue(number, kCFNumberSInt64Type, &value);
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  }
  return copy_text(text);
}

char *date_text(CFDateRef date) {
  char text[40];
  double seconds = CFDateGetAbsoluteTime(date);
  // Whole seconds read better without an exponent; 9e18 stays inside the
  // range of long long.
  if (std::isfinite(seconds) && seconds == std::trunc(seconds) &&
      std::fabs(seconds) < 9e18)
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(seconds));
  else
    std::snprintf(text, sizeof text, "%.17g", seconds);
  return copy_text(text);
}

char *base64_text(CFDataRef data) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  CFIndex length = CFDataGetLength(data);
  if (length < 0 || static_cast<uint64_t>(length) / 3 > (SIZE_MAX - 5) / 4)
    return nullptr;
  size_t count = static_cast<size_t>(length);
  char *text = static_cast<char *>(std::malloc((count + 2) / 3 * 4 + 1));
  if (text == nullptr)
    return nullptr;

  const uint8_t *bytes = CFDataGetBytePtr(data);
  char *out = text;
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    uint32_t group = (uint32_t{bytes[i]} << 16) |
                     (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *out++ = kAlphabet[(group >> 18) & 63];
    *out++ = kAlphabet[(group >> 12) & 63];
    *out++ = kAlphabet[(group >> 6) & 63];
    *out++ = kAlphabet[group & 63];
  }
  if (i < count) {
    bool two = i + 1 < count;
    uint32_t group =
        (uint32_t{bytes[i]} << 16) | (two ? uint32_t{bytes[i + 1]} << 8 : 0);
    *out++ = kAlphabet[(group >> 18) & 63];
    *out++ = kAlphabet[(group >> 12) & 63];
    *out++ = two ? kAlphabet[(group >> 6) & 63] : '=';
    *out++ = '=';
  }
  *out = '\0';
  return text;
}

} // namespace

char *value_to_text(CFTypeRef value) {
  if (value == nullptr)
    return nullptr;
  CFTypeID type = CFGetTypeID(value);
  if (type == CFStringGetTypeID())
    return string_text(static_cast<CFStringRef>(value));
  if (type == CFNumberGetTypeID())
    return number_text(static_cast<CFNumberRef>(value));
  if (type == CFBooleanGetTypeID())
    return copy_text(
        CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false");
  if (type == CFDataGetTypeID())
    return base64_text(static_cast<CFDataRef>(value));
  if (type == CFDateGetTypeID())
    return date_text(static_cast<CFDateRef>(value));
  return nullptr;
}

} // namespace lumafex::device

// SPDX-License-Identifier: LGPL-2.1-or-later
// Strings: UTF-8 inside, lengths in UTF-16 code units as callers of the
// real framework expect (they size buffers from them).
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "cf_object.h"

namespace {

// Checks `text` as UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF) and counts its UTF-16 code units. False when it is not UTF-8.
bool measure_utf8(const std::string &text, CFIndex &utf16_units) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
  const size_t size = text.size();
  CFIndex units = 0;
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    size_t extra;
    uint32_t code;
    uint32_t minimum;
    if (lead < 0x80) {
      ++i;
      ++units;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code = lead & 0x1F;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code = lead & 0x0F;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code = lead & 0x07;
      minimum = 0x10000;
    } else {
      return false;
    }
    if (size - i <= extra)
      return false;
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char next = bytes[i + k];
      if ((next & 0xC0) != 0x80)
        return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    units += code >= 0x10000 ? 2 : 1;
    i += extra + 1;
  }
  utf16_units = units;
  return true;
}

// Built once per distinct text and never freed; the registry itself is
// reached from a static pointer so leak checkers see it as live.
struct ConstantRegistry {
  std::mutex mutex;
  std::unordered_map<std::string, const __CFString *> strings;
};

ConstantRegistry &constant_registry() {
  static ConstantRegistry *registry = new ConstantRegistry;
  return *registry;
}

} // namespace

extern "C" {

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char *text,
                                      CFStringEncoding encoding) {
  if (text == nullptr || encoding != kCFStringEncodingUTF8)
    return nullptr;
  try {
    std::string utf8(text);
    CFIndex units = 0;
    if (!measure_utf8(utf8, units))
      return nullptr;
    return new __CFString{
        {lumafex::cf::kStringTypeId, false, {1}}, std::move(utf8), units};
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

CFIndex CFStringGetLength(CFStringRef string) {
  return string == nullptr ? 0 : string->utf16_length;
}

Boolean CFStringGetCString(CFStringRef string, char *buffer, CFIndex size,
                           CFStringEncoding encoding) {
  if (string == nullptr || buffer == nullptr || size <= 0 ||
      encoding != kCFStringEncodingUTF8)
    return false;
  const std::string &text = string->utf8;
  if (text.size() >= static_cast<size_t>(size))
    return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

CFStringRef LumafexConstantString(const char *text) {
  if (text == nullptr)
    return nullptr;
  try {
    ConstantRegistry &registry = constant_registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.strings.find(text);
    if (found != registry.strings.end())
      return found->second;
    std::string utf8(text);
    CFIndex units = 0;
    if (!measure_utf8(utf8, units))
      return nullptr;
    std::unique_ptr<__CFString> string(
        new __CFString{{lumafex::cf::kStringTypeId, true, {1}}, utf8, units});
    registry.strings.emplace(std::move(utf8), string.get());
    return string.release();
  } catch (...) {
    return nullptr;
  }
}

} // extern "C"

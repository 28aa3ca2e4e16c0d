// SPDX-License-Identifier: LGPL-2.1-or-later
// The common header of every object of our CoreFoundation subset.
//
// Each object type is a plain struct whose first member is an ObjectHeader,
// so a CFTypeRef can be read as a header to learn the type and the count.
// Immortal objects (constant strings, the two booleans) ignore retain and
// release, which makes them safe to share between threads without counting.
#ifndef LUMAFEX_PLATFORM_COREFOUNDATION_CF_OBJECT_H
#define LUMAFEX_PLATFORM_COREFOUNDATION_CF_OBJECT_H

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "CoreFoundation.h"

namespace lumafex::cf {

enum TypeId : CFTypeID {
  kStringTypeId = 7,
  kDataTypeId = 20,
  kBooleanTypeId = 21,
  kNumberTypeId = 22,
  kDateTypeId = 42,
};

struct ObjectHeader {
  CFTypeID type;
  bool immortal;
  mutable std::atomic<long> references;
};

inline const ObjectHeader *header_of(CFTypeRef object) {
  return static_cast<const ObjectHeader *>(object);
}

} // namespace lumafex::cf

struct __CFString {
  lumafex::cf::ObjectHeader header;
  std::string utf8;
  CFIndex utf16_length;
};

struct __CFNumber {
  lumafex::cf::ObjectHeader header;
  bool is_float;
  int64_t integer;
  double real;
};

struct __CFBoolean {
  lumafex::cf::ObjectHeader header;
  bool value;
};

struct __CFData {
  lumafex::cf::ObjectHeader header;
  std::vector<uint8_t> bytes;
};

struct __CFDate {
  lumafex::cf::ObjectHeader header;
  CFAbsoluteTime at;
};

// Reading an object through its first member is only sound for these.
static_assert(std::is_standard_layout_v<__CFString>);
static_assert(std::is_standard_layout_v<__CFNumber>);
static_assert(std::is_standard_layout_v<__CFBoolean>);
static_assert(std::is_standard_layout_v<__CFData>);
static_assert(std::is_standard_layout_v<__CFDate>);

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// Numbers, booleans, data and dates: the other kinds of device values.
#include <cmath>
#include <cstring>
#include <new>

#include "cf_object.h"

namespace {

// Constant-initialised: no code runs before main to build them.
__CFBoolean true_object{{lumafex::cf::kBooleanTypeId, true, {1}}, true};
__CFBoolean false_object{{lumafex::cf::kBooleanTypeId, true, {1}}, false};

} // namespace

extern "C" {

const CFBooleanRef kCFBooleanTrue = &true_object;
const CFBooleanRef kCFBooleanFalse = &false_object;

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  return boolean != nullptr && boolean->value;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type,
                           const void *value) {
  if (value == nullptr)
    return nullptr;
  bool is_float = false;
  int64_t integer = 0;
  double real = 0.0;
  switch (type) {
  case kCFNumberSInt32Type: {
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    integer = v;
    real = v;
    break;
  }
  case kCFNumberSInt64Type:
    std::memcpy(&integer, value, sizeof integer);
    real = static_cast<double>(integer);
    break;
  case kCFNumberDoubleType:
    std::memcpy(&real, value, sizeof real);
    is_float = true;
    break;
  default:
    return nullptr;
  }
  return new (std::nothrow) __CFNumber{
      {lumafex::cf::kNumberTypeId, false, {1}}, is_float, integer, real};
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
  return number != nullptr && number->is_float;
}

// Like the framework: the value is converted to the asked type, and the
// result says whether that was exact.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void *value) {
  if (number == nullptr || value == nullptr)
    return false;
  if (type == kCFNumberDoubleType) {
    const double v = number->real;
    std::memcpy(value, &v, sizeof v);
    // Doubles hold every integer up to 2^53 exactly.
    const int64_t limit = int64_t{1} << 53;
    return number->is_float ||
           (number->integer >= -limit && number->integer <= limit);
  }
  int64_t whole;
  bool exact = true;
  if (number->is_float) {
    const double real = number->real;
    if (!std::isfinite(real) || real >= 9223372036854775808.0 ||
        real < -9223372036854775808.0) {
      whole = 0;
      exact = false;
    } else {
      whole = static_cast<int64_t>(real);
      exact = static_cast<double>(whole) == real;
    }
  } else {
    whole = number->integer;
  }
  if (type == kCFNumberSInt64Type) {
    std::memcpy(value, &whole, sizeof whole);
    return exact;
  }
  if (type == kCFNumberSInt32Type) {
    const auto narrow = static_cast<int32_t>(whole);
    std::memcpy(value, &narrow, sizeof narrow);
    return exact && narrow == whole;
  }
  return false;
}

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t *bytes, CFIndex length) {
  if (length < 0 || (bytes == nullptr && length > 0))
    return nullptr;
  auto *data =
      new (std::nothrow) __CFData{{lumafex::cf::kDataTypeId, false, {1}}, {}};
  if (data == nullptr)
    return nullptr;
  try {
    data->bytes.assign(bytes, bytes + length);
  } catch (const std::bad_alloc &) {
    delete data;
    return nullptr;
  }
  return data;
}

CFIndex CFDataGetLength(CFDataRef data) {
  return data == nullptr ? 0 : static_cast<CFIndex>(data->bytes.size());
}

const uint8_t *CFDataGetBytePtr(CFDataRef data) {
  return data == nullptr ? nullptr : data->bytes.data();
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) {
  return new (std::nothrow)
      __CFDate{{lumafex::cf::kDateTypeId, false, {1}}, at};
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date) {
  return date == nullptr ? 0.0 : date->at;
}

} // extern "C"

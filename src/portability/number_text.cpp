// SPDX-License-Identifier: LGPL-2.1-or-later
// Numbers to text and back, and a bit test, under Windows runtime names.
#include "Lumafex.h"
#include "result_codes.h"

#include <cstdint>
#include <cstring>
#include <limits>

using namespace lumafex::portability;

namespace {

constexpr int kLowestRadix = 2;
constexpr int kHighestRadix = 36;
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Writes `value` in `radix`, most significant digit first, with a
// terminator, or leaves `dest` untouched. Negative values reach here as the
// unsigned number of the same bits, so no sign is ever written.
template <typename Unsigned>
int unsigned_to_text(Unsigned value, char *dest, int size, int radix) {
  if (dest == nullptr)
    return kNullPointer;
  if (radix < kLowestRadix || radix > kHighestRadix)
    return kTooSmall;

  const Unsigned base = static_cast<Unsigned>(radix);
  int digit_count = 1;
  for (Unsigned rest = value / base; rest != 0; rest /= base)
    ++digit_count;
  // The digits and the terminator must fit.
  if (digit_count >= size)
    return kTooSmall;

  dest[digit_count] = '\0';
  for (int position = digit_count - 1; position >= 0; --position) {
    dest[position] = kDigits[value % base];
    value /= base;
  }
  return kDone;
}

constexpr char kLargestText[] = "9223372036854775807";
constexpr size_t kLargestTextLength = sizeof(kLargestText) - 1;

} // namespace

int _itoa_s(int value, char *dest, int size, int radix) {
  return unsigned_to_text(static_cast<uint32_t>(value), dest, size, radix);
}

int _i64toa_s(long long value, char *dest, int size, int radix) {
  return unsigned_to_text(static_cast<uint64_t>(value), dest, size, radix);
}

long long _atoi64(char const *text) {
  // The file service may hand over a value the device did not send.
  if (text == nullptr)
    return 0;

  // Too long, or as long as the largest value and above it as text: the
  // number saturates whatever the characters are. Once past this test the
  // digits cannot overflow.
  const void *end = std::memchr(text, '\0', kLargestTextLength + 1);
  const size_t length =
      end == nullptr
          ? kLargestTextLength + 1
          : static_cast<size_t>(static_cast<const char *>(end) - text);
  if (length > kLargestTextLength)
    return std::numeric_limits<long long>::max();
  if (length == kLargestTextLength && std::strcmp(text, kLargestText) > 0)
    return std::numeric_limits<long long>::max();

  uint64_t number = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9')
      return 0;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  return static_cast<long long>(number);
}

int bittest(unsigned int value, int bit) {
  if (bit < 0 || bit > 31)
    return 0;
  return static_cast<int>((value >> bit) & 1u);
}

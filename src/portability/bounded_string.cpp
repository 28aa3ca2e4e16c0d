// SPDX-License-Identifier: LGPL-2.1-or-later
// Bounded copies under the names of the Windows runtime library.
//
// The result codes are the library's own (0 done, 1 too small, 3 null
// pointer), not Windows error numbers, and a failing call leaves its
// destination exactly as it was: the file service relies on a zero-filled
// field staying empty when a text does not fit.
#include "Lumafex.h"
#include "result_codes.h"

#include <cstring>

using namespace lumafex::portability;

namespace {

// Length of `text`, looking at no more than `limit` bytes; `limit` when no
// terminator lies within them. Only whether a text fits matters, so nothing
// past the room available is read, and an unterminated destination buffer
// is never read beyond its size.
size_t bounded_length(const char *text, size_t limit) {
  const void *end = std::memchr(text, '\0', limit);
  if (end == nullptr)
    return limit;
  return static_cast<size_t>(static_cast<const char *>(end) - text);
}

} // namespace

int strcpy_s(char *dest, int size, char const *src) {
  if (dest == nullptr || src == nullptr)
    return kNullPointer;
  if (size <= 0)
    return kTooSmall;
  const size_t capacity = static_cast<size_t>(size);
  const size_t length = bounded_length(src, capacity);
  if (length >= capacity)
    return kTooSmall;
  std::memcpy(dest, src, length + 1);
  return kDone;
}

int strcat_s(char *dest, int size, char const *src) {
  if (dest == nullptr || src == nullptr)
    return kNullPointer;
  if (size <= 0)
    return kTooSmall;
  const size_t capacity = static_cast<size_t>(size);
  // A destination with no terminator inside its buffer has no room left.
  const size_t dest_length = bounded_length(dest, capacity);
  if (dest_length >= capacity)
    return kTooSmall;
  const size_t room = capacity - dest_length;
  const size_t src_length = bounded_length(src, room);
  if (src_length >= room)
    return kTooSmall;
  std::memcpy(dest + dest_length, src, src_length + 1);
  return kDone;
}

int memcpy_s(void *dest, int size, void const *src, int count) {
  // The size test comes first, so an oversized count is "too small" even
  // with a null pointer. A negative count would become a huge copy.
  if (size < count || count < 0)
    return kTooSmall;
  if (dest == nullptr || src == nullptr)
    return kNullPointer;
  // Overlapping regions are copied as if through a temporary buffer, as
  // memmove does: with memcpy they would come out garbled.
  if (count > 0)
    std::memmove(dest, src, static_cast<size_t>(count));
  return kDone;
}

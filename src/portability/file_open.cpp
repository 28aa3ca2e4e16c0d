// SPDX-License-Identifier: LGPL-2.1-or-later
// fopen under its Windows runtime name, with a cap on the path length.
#include "Lumafex.h"
#include "result_codes.h"

#include <cstdio>
#include <cstring>

using namespace lumafex::portability;

namespace {

// Paths of this many bytes or more are refused without trying to open.
constexpr size_t kPathLimit = 256;

} // namespace

int fopen_s(FILE **stream, char const *path, char const *mode) {
  // As on Windows: a null argument is refused and the stream left as it
  // was; an open that is tried and fails stores a null stream.
  if (stream == nullptr || path == nullptr || mode == nullptr)
    return kNullPointer;

  if (std::memchr(path, '\0', kPathLimit) == nullptr) {
    *stream = nullptr;
    return kPathTooLong;
  }

  *stream = std::fopen(path, mode);
  return *stream != nullptr ? kDone : kOpenFailed;
}

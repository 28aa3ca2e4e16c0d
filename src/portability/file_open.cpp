// fopen under its Windows runtime name, with a cap on the path length.
#include "Lumafex.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kDone = 0;
constexpr int kPathTooLong = 1;
constexpr int kOpenFailed = 2;
constexpr int kNullPointer = 3;

// Paths of this many bytes or more are refused without trying to open.
constexpr size_t kPathLimit = 256;

} // namespace

int fopen_s(FILE **stream, char const *path, char const *mode) {
  // A null argument would crash inside fopen; refuse it with the code the
  // sibling routines use, still storing a null stream where there is room.
  if (stream == nullptr)
    return kNullPointer;
  *stream = nullptr;
  if (path == nullptr || mode == nullptr)
    return kNullPointer;

  if (std::memchr(path, '\0', kPathLimit) == nullptr)
    return kPathTooLong;

  *stream = std::fopen(path, mode);
  return *stream != nullptr ? kDone : kOpenFailed;
}

// SPDX-License-Identifier: LGPL-2.1-or-later
// A destination buffer pre-filled with a marker byte, so a test can tell
// exactly which bytes a routine wrote.
#ifndef LUMAFEX_TESTS_CANARY_BUFFER_H
#define LUMAFEX_TESTS_CANARY_BUFFER_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

namespace lumafex_portability_test {

constexpr char kCanary = '\x5a';

struct CanaryBuffer {
  static constexpr size_t kSize = 96;
  std::array<char, kSize> bytes;

  CanaryBuffer() { bytes.fill(kCanary); }
  // Starts as `text` with its terminator, canary after it.
  explicit CanaryBuffer(const std::string &text) : CanaryBuffer() {
    std::copy(text.begin(), text.end(), bytes.begin());
    bytes[text.size()] = '\0';
  }

  char *data() { return bytes.data(); }

  // True when every byte from `from` to the end is still the canary.
  bool untouched_from(size_t from) const {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.end(), [](char c) { return c == kCanary; });
  }
};

} // namespace lumafex_portability_test

#endif

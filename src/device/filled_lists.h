// SPDX-License-Identifier: LGPL-2.1-or-later
// What GetDeviceInfo left past a gap in a value list, so that FreeDeviceInfo
// can release it.
//
// FreeDeviceInfo receives only the list and must stop at its first null
// entry, yet a property the device does not have puts a null entry in the
// middle. The strings written after such a gap are remembered here, keyed by
// the list's address, until the list is handed to FreeDeviceInfo or filled
// again.
#ifndef LUMAFEX_DEVICE_FILLED_LISTS_H
#define LUMAFEX_DEVICE_FILLED_LISTS_H

#include <cstddef>
#include <string>
#include <vector>

namespace lumafex::device {

// The host may free or replace an entry at any time, and malloc hands a
// freed block out again, often to a string of the same size: the address
// alone does not show that an entry still holds what was written there, so
// a copy of the text is kept with it.
struct WrittenEntry {
  size_t index;
  char *text;
  std::string copy;

  // True while values[index] is the string written there, unchanged.
  // Reads the entry's text only when its address is the written one.
  bool still_in(char *const *values) const {
    return values[index] == text && copy == text;
  }
};

// The most lists remembered at once; a list filled when as many are
// remembered makes the oldest be forgotten. Lumafex.h documents it.
constexpr size_t kMaxRecordedLists = 256;

// Records the non-null entries of values[0, count) that follow the first
// null one, replacing whatever was recorded for `values` before. A list
// without a gap leaves no record. If memory runs out the list is simply not
// recorded.
void remember_filled_list(char *const *values, size_t count) noexcept;

// Hands back, and forgets, what was recorded for `values` (nothing for a list
// GetDeviceInfo never filled).
std::vector<WrittenEntry> take_filled_list(char *const *values) noexcept;

} // namespace lumafex::device

#endif

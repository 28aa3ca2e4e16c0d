// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filled_lists.h"

#include <mutex>
#include <utility>

namespace lumafex::device {
namespace {

struct FilledList {
  char *const *values;
  std::vector<WrittenEntry> past_gap;
};

// Besides `callback`, the library's only mutable global. Any host thread may
// fill or free lists, hence the mutex.
// A host that frees its strings with free() never comes back for its
// record; the oldest records give way (kMaxRecordedLists) so that the
// registry stays small.
struct Registry {
  std::mutex mutex;
  std::vector<FilledList> lists; // oldest first
};

// Created on first use and never destroyed, so that a host thread still
// freeing a list while the process exits finds it intact.
Registry &registry() {
  static Registry *instance = new Registry;
  return *instance;
}

void forget_locked(Registry &reg, char *const *values) {
  for (auto it = reg.lists.begin(); it != reg.lists.end(); ++it) {
    if (it->values == values) {
      reg.lists.erase(it);
      return;
    }
  }
}

} // namespace

void remember_filled_list(char *const *values, size_t count) noexcept {
  try {
    Registry &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    // Whatever an earlier fill of this list left behind is the host's now:
    // it may have freed it already. Forgotten first, so that running out of
    // memory below cannot leave a stale record.
    forget_locked(reg, values);

    std::vector<WrittenEntry> past_gap;
    bool after_gap = false;
    for (size_t i = 0; i < count; ++i) {
      if (values[i] == nullptr)
        after_gap = true;
      else if (after_gap)
        past_gap.push_back({i, values[i], values[i]});
    }
    if (past_gap.empty())
      return;
    if (reg.lists.size() >= kMaxRecordedLists)
      reg.lists.erase(reg.lists.begin());
    reg.lists.push_back({values, std::move(past_gap)});
  } catch (...) {
    // Out of memory: the list goes unrecorded and FreeDeviceInfo releases
    // only what precedes its gap.
  }
}

std::vector<WrittenEntry> take_filled_list(char *const *values) noexcept {
  try {
    Registry &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (auto it = reg.lists.begin(); it != reg.lists.end(); ++it) {
      if (it->values == values) {
        std::vector<WrittenEntry> past_gap = std::move(it->past_gap);
        reg.lists.erase(it);
        return past_gap;
      }
    }
  } catch (...) {
  }
  return {};
}

} // namespace lumafex::device

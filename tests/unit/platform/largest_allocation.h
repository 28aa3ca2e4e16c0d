// SPDX-License-Identifier: LGPL-2.1-or-later
// The largest block operator new is asked for while a watch is on, so that
// a test can show that a size a peer announces is never allocated before
// it is checked. This test program replaces the global operator new and
// delete for that (largest_allocation.cpp); they allocate as usual. Built
// with a sanitizer, whose runtime has operator new and delete of its own,
// it replaces nothing and watches nothing.
#ifndef LUMAFEX_TESTS_UNIT_PLATFORM_LARGEST_ALLOCATION_H
#define LUMAFEX_TESTS_UNIT_PLATFORM_LARGEST_ALLOCATION_H

#include <stddef.h>

namespace lumafex_test {

// Watches from its construction to its destruction; one at a time.
class LargestAllocation {
public:
  LargestAllocation();
  ~LargestAllocation();
  LargestAllocation(const LargestAllocation &) = delete;
  LargestAllocation &operator=(const LargestAllocation &) = delete;

  // False where nothing can be watched (a sanitizer's build).
  static bool available();
  // The largest size asked for so far, in bytes.
  size_t bytes() const;
};

} // namespace lumafex_test

#endif

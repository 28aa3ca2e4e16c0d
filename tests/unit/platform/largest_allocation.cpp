// SPDX-License-Identifier: LGPL-2.1-or-later
#include "largest_allocation.h"

#include <stdlib.h>

#include <atomic>
#include <new>

// A sanitizer's runtime defines operator new and delete itself (linked in
// statically by clang), so a replacement would be a second definition.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMAFEX_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||     \
    __has_feature(memory_sanitizer)
#define LUMAFEX_SANITIZER_RUNTIME 1
#endif
#endif

namespace {

std::atomic<bool> watching{false};
std::atomic<size_t> largest{0};

} // namespace

namespace lumafex_test {

LargestAllocation::LargestAllocation() {
  largest = 0;
  watching = true;
}

LargestAllocation::~LargestAllocation() { watching = false; }

size_t LargestAllocation::bytes() const { return largest; }

bool LargestAllocation::available() {
#ifdef LUMAFEX_SANITIZER_RUNTIME
  return false;
#else
  return true;
#endif
}

} // namespace lumafex_test

#ifndef LUMAFEX_SANITIZER_RUNTIME
namespace {

void note(size_t size) {
  if (!watching.load(std::memory_order_relaxed))
    return;
  size_t seen = largest.load(std::memory_order_relaxed);
  while (size > seen && !largest.compare_exchange_weak(seen, size))
    ;
}

void *allocate(size_t size) {
  note(size);
  // malloc(0) may give null; operator new may not.
  return malloc(size == 0 ? 1 : size);
}

} // namespace

// Every form a program may call, so that each pair of new and delete goes
// through malloc and free alike.
void *operator new(size_t size) {
  if (void *block = allocate(size))
    return block;
  throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept {
  return allocate(size);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
  return allocate(size);
}
void operator delete(void *block) noexcept { free(block); }
void operator delete[](void *block) noexcept { free(block); }
void operator delete(void *block, size_t) noexcept { free(block); }
void operator delete[](void *block, size_t) noexcept { free(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept {
  free(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept {
  free(block);
}
#endif

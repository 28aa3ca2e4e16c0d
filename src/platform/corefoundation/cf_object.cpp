// SPDX-License-Identifier: LGPL-2.1-or-later
// Retain, release and type identity for every object of the subset.
#include "cf_object.h"

namespace {

using lumafex::cf::header_of;
using lumafex::cf::ObjectHeader;

void destroy(const ObjectHeader *header) {
  switch (header->type) {
  case lumafex::cf::kStringTypeId:
    delete reinterpret_cast<const __CFString *>(header);
    break;
  case lumafex::cf::kNumberTypeId:
    delete reinterpret_cast<const __CFNumber *>(header);
    break;
  case lumafex::cf::kDataTypeId:
    delete reinterpret_cast<const __CFData *>(header);
    break;
  case lumafex::cf::kDateTypeId:
    delete reinterpret_cast<const __CFDate *>(header);
    break;
  default:
    // Booleans are immortal and never get here; an unknown type is not ours
    // to free.
    break;
  }
}

} // namespace

extern "C" {

CFTypeRef CFRetain(CFTypeRef object) {
  if (object == nullptr)
    return nullptr;
  const ObjectHeader *header = header_of(object);
  if (!header->immortal)
    header->references.fetch_add(1, std::memory_order_relaxed);
  return object;
}

void CFRelease(CFTypeRef object) {
  if (object == nullptr)
    return;
  const ObjectHeader *header = header_of(object);
  if (header->immortal)
    return;
  if (header->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
    destroy(header);
}

CFTypeID CFGetTypeID(CFTypeRef object) {
  return object == nullptr ? 0 : header_of(object)->type;
}

CFTypeID CFStringGetTypeID(void) { return lumafex::cf::kStringTypeId; }
CFTypeID CFNumberGetTypeID(void) { return lumafex::cf::kNumberTypeId; }
CFTypeID CFBooleanGetTypeID(void) { return lumafex::cf::kBooleanTypeId; }
CFTypeID CFDataGetTypeID(void) { return lumafex::cf::kDataTypeId; }
CFTypeID CFDateGetTypeID(void) { return lumafex::cf::kDateTypeId; }

} // extern "C"

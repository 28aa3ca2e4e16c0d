#include "plist_parse.h"

#include <stdint.h>

#include "lumafex_imobiledevice_features.h"

namespace lumafex::imobiledevice {

PlistHolder parse_plist(const char *data, size_t size) {
  if (data == nullptr || size == 0 || size > UINT32_MAX)
    return nullptr;
  plist_t parsed = nullptr;
  // libplist 2.3 added an argument that reports the format found.
#if LUMAFEX_PLIST_FROM_MEMORY_REPORTS_FORMAT
  plist_from_memory(data, static_cast<uint32_t>(size), &parsed, nullptr);
#else
  plist_from_memory(data, static_cast<uint32_t>(size), &parsed);
#endif
  return PlistHolder(parsed);
}

} // namespace lumafex::imobiledevice

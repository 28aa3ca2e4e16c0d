// SPDX-License-Identifier: LGPL-2.1-or-later
#include "plist_parse.h"

#include <stdint.h>
#include <stdlib.h>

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

std::string string_at(plist_t dict, const char *key) {
  if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT)
    return {};
  plist_t node = plist_dict_get_item(dict, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
    return {};
  char *text = nullptr;
  plist_get_string_val(node, &text);
  std::string copy = text ? text : "";
  free(text);
  return copy;
}

} // namespace lumafex::imobiledevice

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "info_pair.h"

#include <cstring>

#include "afc_handles.h"

namespace lumafex::filemanager {

int32_t read_info_value(AFCConnectionRef connection, const char *path,
                        const char *key,
                        std::optional<std::string> &value) noexcept {
  value.reset();
  FileInfo info;
  int32_t status = info.open(connection, path);
  if (status != 0)
    return status;
  for (;;) {
    char *pair_key = nullptr;
    char *pair_value = nullptr;
    status = AFCKeyValueRead(info.get(), &pair_key, &pair_value);
    if (status != 0)
      return status;
    if (pair_key == nullptr || pair_value == nullptr)
      return 0;
    if (std::strcmp(pair_key, key) == 0) {
      try {
        value = pair_value;
      } catch (...) {
        return -1;
      }
      return 0;
    }
  }
}

} // namespace lumafex::filemanager

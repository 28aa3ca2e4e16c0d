// SPDX-License-Identifier: LGPL-2.1-or-later
// One pair of a device path's information, looked up by its key.
#ifndef LUMAFEX_FILEMANAGER_INFO_PAIR_H
#define LUMAFEX_FILEMANAGER_INFO_PAIR_H

#include <cstdint>
#include <optional>
#include <string>

#include "MobileDevice.h"

namespace lumafex::filemanager {

// The value of the first pair of `path`'s information whose key is `key`
// in `value`, or no value when the pairs end without one. Returns the
// status of a failed AFCFileInfoOpen or AFCKeyValueRead, -1 when memory
// runs out, else 0. The information handle is closed on every way out.
int32_t read_info_value(AFCConnectionRef connection, const char *path,
                        const char *key,
                        std::optional<std::string> &value) noexcept;

} // namespace lumafex::filemanager

#endif // LUMAFEX_FILEMANAGER_INFO_PAIR_H

// SPDX-License-Identifier: LGPL-2.1-or-later
// The file information record of one device object, for the operations
// that need more of the device's pairs than the record holds.
#ifndef LUMAFEX_FILEMANAGER_FILE_INFO_H
#define LUMAFEX_FILEMANAGER_FILE_INFO_H

#include <cstdint>
#include <optional>
#include <string>

#include "Lumafex.h"

namespace lumafex::filemanager {

// AFCGetFileInfoEx, which also keeps the first "st_size" value as the
// device wrote it, in `size_text` (nullopt when the pairs read had none).
int32_t read_file_info(void *connection, const char *path, AFCFileInfo_t *info,
                       std::optional<std::string> *size_text);

} // namespace lumafex::filemanager

#endif // LUMAFEX_FILEMANAGER_FILE_INFO_H

// SPDX-License-Identifier: LGPL-2.1-or-later
// AFCUploadDir with a word for the host on where it stopped: `stopped_at`
// (when given) is called with the context, once, when the copy of a file
// failed, with that file's local and device paths, before the upload
// returns. A failure elsewhere (a folder that could not be made or listed,
// a link in the way, a path too long) calls nothing, since no file was
// being written.
#ifndef LUMAFEX_FILEMANAGER_TREE_UPLOAD_H
#define LUMAFEX_FILEMANAGER_TREE_UPLOAD_H

#include <cstdint>

#include "Lumafex.h"

namespace lumafex::filemanager {

struct UploadNotices {
  void (*stopped_at)(const char *local_path, const char *device_path,
                     void *context) = nullptr;
};

int32_t upload_tree_from(void *connection, const char *local_path,
                         const char *device_path, ProgressCallback progress,
                         void *context, const UploadNotices &notices = {});

} // namespace lumafex::filemanager

#endif // LUMAFEX_FILEMANAGER_TREE_UPLOAD_H

// SPDX-License-Identifier: LGPL-2.1-or-later
// The tree download into a local directory the caller holds open.
//
// AFCDownloadDir opens its local root by the path the host gave. A caller
// that made the root itself (the lumafex tool, beside its destination)
// hands over its descriptor instead, so that nobody who may rename entries
// around the root can swap it for a link between its making and the copy:
// the root is never looked up by name. Below it the copy is AFCDownloadDir's
// (tree_download.cpp), with its results; a device root that is not a
// directory fails with -1, since its copy would need a name. The files and
// directories it makes keep the device's modification times. With a
// progress function the tree is measured first, as AFCDownloadDir does.
// The caller hears, with the progress context, of what its notices ask
// for: `measured` once the measuring is done (so that the copy can be
// timed apart from it), and `time_not_kept` for each file or directory
// whose modification time the local file system would not set, with its
// device path and the errno (the copy itself goes on).
#ifndef LUMAFEX_FILEMANAGER_TREE_DOWNLOAD_H
#define LUMAFEX_FILEMANAGER_TREE_DOWNLOAD_H

#include <cstdint>

#include "Lumafex.h"

namespace lumafex::filemanager {

struct DownloadNotices {
  void (*measured)(void *context) = nullptr;
  void (*time_not_kept)(const char *device_path, int error,
                        void *context) = nullptr;
};

int32_t download_tree_into(void *connection, const char *device_path,
                           int local_root, ProgressCallback progress,
                           void *context, const DownloadNotices &notices = {});

} // namespace lumafex::filemanager

#endif // LUMAFEX_FILEMANAGER_TREE_DOWNLOAD_H

// SPDX-License-Identifier: LGPL-2.1-or-later
// Totals of a local tree, for AFCGetLocalDirectoryInfoEx and for the upload,
// which measures the tree it is about to copy.
#ifndef LUMAFEX_FILEMANAGER_LOCAL_LISTING_H
#define LUMAFEX_FILEMANAGER_LOCAL_LISTING_H

#include <functional>
#include <string>

#include "Lumafex.h"

namespace lumafex::filemanager {

// Whether a path below the root, as the walk joins it, is one the caller
// can handle.
using ChildPathCheck = std::function<bool(const std::string &child)>;

// Adds to `totals` the bytes and the count of the entries below `root` (a
// root already trimmed, as tree_paths.h makes it) that are not directories,
// and the number of directories below it. 0 done; -1 an entry that cannot
// be opened or examined, or a path below the root that `fits` refuses;
// -2 a directory that cannot be listed.
int sum_local_tree(const std::string &root, AFCFileInfo_t &totals,
                   const ChildPathCheck &fits);

} // namespace lumafex::filemanager

#endif // LUMAFEX_FILEMANAGER_LOCAL_LISTING_H

// SPDX-License-Identifier: LGPL-2.1-or-later
// Paths as the tree walks build them.
//
// A walk starts from a root that the caller gave, copied into a fixed buffer
// and stripped of one trailing separator, and names every entry below it by
// joining the parent's path, "/" and the name that was listed.
#ifndef LUMAFEX_FILEMANAGER_TREE_PATHS_H
#define LUMAFEX_FILEMANAGER_TREE_PATHS_H

#include <string>

namespace lumafex::filemanager {

// Root buffer sizes, terminator included.
constexpr int kDeviceRootBufferSize = 4096;
constexpr int kLocalRootBufferSize = 1024;

// Copies `path` into `buffer` (of `size` bytes) and removes one trailing
// slash or backslash, so "/a/" and "/a\\" both become "/a", "/a//" becomes
// "/a/" and "/" becomes "". Returns false, leaving the buffer unusable, when
// `path` is null or does not fit.
bool copy_trimmed_root(const char *path, char *buffer, int size);

// As copy_trimmed_root, for a root on the local disk, and false also for a
// root that is empty or made of separators only ("", "/", "\\", "//"). Such
// a root trims to nothing or to a bare separator, and every child joined
// onto it would be named from the file system's root: a download into ""
// would write the device's tree into "/".
bool copy_trimmed_local_root(const char *path, char *buffer, int size);

// "." and "..", which every listing includes and no walk descends into.
bool is_dot_entry(const char *name);

// A name that stays one step below its parent once joined: not empty and
// without a "/". A listing that names anything else is broken or hostile.
bool is_single_component(const char *name);

// parent + "/" + name.
std::string join_path(const std::string &parent, const char *name);

} // namespace lumafex::filemanager

#endif // LUMAFEX_FILEMANAGER_TREE_PATHS_H

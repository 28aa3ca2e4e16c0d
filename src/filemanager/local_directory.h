// SPDX-License-Identifier: LGPL-2.1-or-later
// The local directories of a tree download, each opened relative to its
// parent's descriptor.
//
// Only the local root is opened by its path, following whatever links lead
// to it, once, at the start: the host may have made it a link on purpose.
// Every directory below it is one name in an open parent, opened without
// following a link at that name; a link found there is removed and a real
// directory made in its place, so nothing below the root leads elsewhere.
#ifndef LUMAFEX_FILEMANAGER_LOCAL_DIRECTORY_H
#define LUMAFEX_FILEMANAGER_LOCAL_DIRECTORY_H

namespace lumafex::filemanager {

// Mode of the directories a download makes (before the host's umask).
constexpr unsigned kDownloadDirectoryMode = 0755;

// Makes the directory at `path` unless it is there, and opens it. Returns
// its descriptor, or -1.
int open_local_root(const char *path);

// Makes the directory `name` in the open directory `parent` unless a
// directory is there, and opens it; a symbolic link at `name` is replaced by
// the directory, any other entry there fails. Returns its descriptor, or -1.
int open_local_child_directory(int parent, const char *name);

} // namespace lumafex::filemanager

#endif // LUMAFEX_FILEMANAGER_LOCAL_DIRECTORY_H

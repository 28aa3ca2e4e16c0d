// rm -r: a device tree removed with the library's calls.
//
// The library lists no directory, so the names in a tree are learned the
// one way it offers: the tree is copied into a private temporary directory
// with AFCDownloadDir (its data crosses the link once and needs room
// there), and its files, then its directories deepest first, are removed
// with AFCDeleteFile.
#ifndef LUMAFEX_TOOL_DEVICE_TREE_REMOVAL_H
#define LUMAFEX_TOOL_DEVICE_TREE_REMOVAL_H

#include <stdio.h>

#include <string>

namespace lumafex_tool {

struct RemovedTree {
  long long files = 0;
  long long directories = 0;
};

// Removes `path` with everything in it; a file or an empty directory goes
// at once, without a copy. The copy draws a progress bar on `terminal`
// unless it is null. Refuses the device's root, and a tree larger than the
// room free for the copy. Throws ToolFailure saying how far it got.
RemovedTree remove_device_tree(void *connection, const std::string &path,
                               FILE *terminal);

} // namespace lumafex_tool

#endif

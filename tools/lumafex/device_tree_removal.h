// SPDX-License-Identifier: LGPL-2.1-or-later
// rm -r: a device tree removed in one request where the device can, and
// entry by entry where it cannot.
//
// A phone removes a path with all it holds in one request of its own, far
// faster than one request per entry. A device without that operation gets
// the walk: the tree is read first, whole, through the device's own
// listing (device_listing.h), and only then removed: its files and links,
// then its directories deepest first. Nothing is copied, so a tree of any
// size can be removed. A tree that the walk cannot read whole (a directory
// that will not list, an entry that will not say what it is, a name that
// is not one plain name) is refused before anything is removed.
#ifndef LUMAFEX_TOOL_DEVICE_TREE_REMOVAL_H
#define LUMAFEX_TOOL_DEVICE_TREE_REMOVAL_H

#include <stdio.h>

#include <string>

namespace lumafex_tool {

struct RemovedTree {
  long long files =
      0; // files, links and other entries that are not directories
  long long directories = 0;
  bool counted = true; // false: removed by the device in one request
};

// Removes `path` with everything in it; a file or an empty directory goes
// at once. Counts are shown on `terminal` as the work goes unless it is
// null. Refuses the device's root. Throws ToolFailure saying how far it got.
RemovedTree remove_device_tree(void *connection, const std::string &path,
                               FILE *terminal);

} // namespace lumafex_tool

#endif

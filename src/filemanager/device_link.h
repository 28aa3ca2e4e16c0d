// SPDX-License-Identifier: LGPL-2.1-or-later
// Symbolic links met by a tree download.
//
// A device reports a link as "S_IFLNK" with its target in a "LinkTarget"
// pair, and describes the link itself, not what it points to: its size is
// the length of the target text. Copying it as a file would follow it on
// the device and keep only that many bytes of whatever lies behind it (or
// fail for a link to a directory, ending the whole download), so a download
// makes the link again on the local disk instead. The link is made only
// where it cannot lead outside the destination: its target must be relative
// and must not climb with "..". Any other link is left out.
#ifndef LUMAFEX_FILEMANAGER_DEVICE_LINK_H
#define LUMAFEX_FILEMANAGER_DEVICE_LINK_H

#include <cstdint>
#include <cstring>
#include <string>

#include "Lumafex.h"
#include "MobileDevice.h"

namespace lumafex::filemanager {

inline bool is_device_link(const AFCFileInfo_t &entry) {
  return std::strcmp(entry.ifmt, "S_IFLNK") == 0;
}

// A target that, followed from a link anywhere inside a tree, stays inside
// it whatever the other links of the tree are: not empty, not absolute,
// shorter than a device path, and no component "..".
bool link_target_stays_inside(const std::string &target);

// Makes the device link at `device_path` as a link `name` in the open local
// directory `directory`, replacing a file or link of that name, or leaves it
// out when its target could lead elsewhere (or the device names none). 0 in
// both cases; the status of the failed information request; -1 when the
// local link cannot be made.
int32_t copy_device_link(AFCConnectionRef connection,
                         const std::string &device_path, int directory,
                         const char *name);

} // namespace lumafex::filemanager

#endif // LUMAFEX_FILEMANAGER_DEVICE_LINK_H

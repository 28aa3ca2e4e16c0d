// SPDX-License-Identifier: LGPL-2.1-or-later
// Where a tree upload stopped. The library walks the local tree in a fixed
// order (a last-in-first-out list of entries, each folder's names in the
// order the folder lists them) and reports each file once it is whole on
// the device, in that order; so after N reports the file it was copying is
// the walk's file number N, found here by the same walk.
#ifndef LUMAFEX_TOOL_UPLOAD_WALK_H
#define LUMAFEX_TOOL_UPLOAD_WALK_H

#include <optional>
#include <string>
#include <vector>

namespace lumafex_tool {

struct UploadStep {
  std::string local_path;
  std::string device_path;
  long long size = 0; // of the local file
  // The device folders the walk makes after the file before it and up to
  // this one: a folder that is not there made the upload stop before it.
  std::vector<std::string> folders_before;
};

// The file the upload of `local_root` to `device_root` comes to after
// `files_done` files, or nullopt past the last one (or where the local tree
// cannot be read).
std::optional<UploadStep> upload_file_at(const std::string &local_root,
                                         const std::string &device_root,
                                         long long files_done);

} // namespace lumafex_tool

#endif

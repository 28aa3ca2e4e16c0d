// SPDX-License-Identifier: LGPL-2.1-or-later
// Device directories read through the back end's own listing
// (tool_extras.h): the entries of one directory, each examined, and a walk
// of a whole tree without recursion.
//
// A device names its entries itself, and a broken or hostile one may list
// "../x" or "a/b". Such a name is kept (so that it can be shown and
// blamed) but never joined to a path, examined or walked into.
#ifndef LUMAFEX_TOOL_DEVICE_LISTING_H
#define LUMAFEX_TOOL_DEVICE_LISTING_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumafex_tool {

struct DeviceEntry {
  std::string name;
  std::string path;       // the directory's path joined with the name
  bool plain_name = true; // false: not examined, path empty
  int info_status = 0;    // of the information request; 0 when examined
  std::string ifmt;       // "S_IFDIR", "S_IFREG", "S_IFLNK", ...
  long long size = -1;
  std::optional<long long> links;
  std::optional<long long> modified_ns;
  std::string link_target;

  bool is_directory() const { return ifmt == "S_IFDIR"; }
};

// One name a directory may hold: not empty, not "." or "..", no "/".
bool is_plain_name(const std::string &name);

// `directory` and `name` as one device path.
std::string join_device_path(const std::string &directory,
                             const std::string &name);

// `path` without trailing slashes ("/" stays "/").
std::string trimmed_device_path(std::string path);

// The entry at `path` as the device describes it; info_status says when it
// would not.
DeviceEntry examine_device_path(void *connection, const std::string &path);

// The names in `directory`, sorted bytewise; throws ToolFailure with the
// listing's status in words.
std::vector<std::string> list_device_names(void *connection,
                                           const std::string &directory);

// The entries of `directory`, sorted by name; `examine` false leaves them
// unexamined (names only).
std::vector<DeviceEntry> read_device_directory(void *connection,
                                               const std::string &directory,
                                               bool examine);

// Walks the tree below the directory `root` depth first, in name order:
// `visit` gets each directory's path and examined entries before those of
// its subdirectories. A symbolic link is not followed. Throws ToolFailure
// when a directory cannot be listed.
void walk_device_tree(
    void *connection, const std::string &root,
    const std::function<void(const std::string &directory,
                             const std::vector<DeviceEntry> &entries)> &visit);

// A name as a terminal may show it: control characters and bytes that are
// not UTF-8 as \xNN, and the whole in double quotes when anything was
// changed or it holds a space at either end.
std::string shown_name(const std::string &name);

} // namespace lumafex_tool

#endif

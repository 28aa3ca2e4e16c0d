// SPDX-License-Identifier: LGPL-2.1-or-later
// Totals of a tree on the local disk: bytes and count of the entries that are
// not directories, and the number of directories below the starting one.
#include "local_listing.h"

#include <unistd.h>

#include "local_entry.h"
#include "path_stack.h"
#include "tree_paths.h"

namespace lumafex::filemanager {
namespace {

// A child path, terminator included, must fit this many bytes; a symbolic
// link that leads back to an ancestor makes the paths grow until one does
// not, so the limit also ends such a walk.
constexpr size_t kChildPathBufferSize = 1000;

} // namespace

int sum_local_tree(const std::string &root, AFCFileInfo_t &totals,
                   const ChildPathCheck &fits) {
  PathStack pending;
  pending.push(root);
  // The starting directory is not one of the directories below it.
  bool first_directory = true;
  while (!pending.empty()) {
    std::string current = pending.pop();
    struct stat status;
    if (examine_local_entry(current.c_str(), status) != LocalEntryResult::ok)
      return -1;
    if (!is_local_directory(status)) {
      totals.size += status.st_size;
      totals.file_count += 1;
      continue;
    }
    if (first_directory)
      first_directory = false;
    else
      totals.dir_count += 1;

    DirectoryStream listing(current.c_str());
    if (!listing.is_open())
      return -2;
    while (const char *name = listing.next_name()) {
      if (is_dot_entry(name))
        continue;
      std::string child = join_path(current, name);
      if (!fits(child))
        return -1;
      pending.push(std::move(child));
    }
  }
  return 0;
}

} // namespace lumafex::filemanager

int AFCGetLocalDirectoryInfoEx(char const *path, AFCFileInfo_t *info) {
  using namespace lumafex::filemanager;
  try {
    if (path == nullptr || info == nullptr)
      return -1;
    // The existence test is made on the path exactly as given, before
    // trimming.
    if (access(path, F_OK) != 0)
      return -1;
    char root[kLocalRootBufferSize];
    if (!copy_trimmed_local_root(path, root, sizeof root))
      return -1;
    return sum_local_tree(root, *info, [](const std::string &child) {
      return child.size() < kChildPathBufferSize;
    });
  } catch (...) {
    return -1;
  }
}

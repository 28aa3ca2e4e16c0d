// Totals of a tree on the local disk: bytes and count of the entries that are
// not directories, and the number of directories below the starting one.
#include <unistd.h>

#include "Lumafex.h"
#include "local_entry.h"
#include "path_stack.h"
#include "tree_paths.h"

namespace lumafex::filemanager {
namespace {

// A child path, terminator included, must fit this many bytes; a symbolic
// link that leads back to an ancestor makes the paths grow until one does
// not, so the limit also ends such a walk.
constexpr size_t kChildPathBufferSize = 1000;

int sum_local_tree(const char *path, AFCFileInfo_t *totals) {
  if (path == nullptr || totals == nullptr)
    return -1;
  // The existence test is made on the path exactly as given, before trimming.
  if (access(path, F_OK) != 0)
    return -1;
  char root[kLocalRootBufferSize];
  if (!copy_trimmed_local_root(path, root, sizeof root))
    return -1;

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
      totals->size += status.st_size;
      totals->file_count += 1;
      continue;
    }
    if (first_directory)
      first_directory = false;
    else
      totals->dir_count += 1;

    DirectoryStream listing(current.c_str());
    if (!listing.is_open())
      return -2;
    while (const char *name = listing.next_name()) {
      if (is_dot_entry(name))
        continue;
      std::string child = join_path(current, name);
      if (child.size() >= kChildPathBufferSize)
        return -1;
      pending.push(std::move(child));
    }
  }
  return 0;
}

} // namespace
} // namespace lumafex::filemanager

int AFCGetLocalDirectoryInfoEx(char const *path, AFCFileInfo_t *info) {
  try {
    return lumafex::filemanager::sum_local_tree(path, info);
  } catch (...) {
    return -1;
  }
}

// A directory of the host served as "/": every path a client names is
// resolved by the kernel as if that directory were the root of the file
// system, so "..", absolute paths and symbolic links cannot leave it.
#ifndef LUMAFEX_VDEVICE_AFC_CONFINED_ROOT_H
#define LUMAFEX_VDEVICE_AFC_CONFINED_ROOT_H

#include "net/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

namespace lumafex_vdevice::afc {

// What one GET_FILE_INFO reports, from an lstat-like look at the path.
struct EntryInfo {
  std::uint64_t size = 0;
  std::uint64_t blocks = 0;
  std::uint64_t links = 0;
  mode_t type = 0; // S_IFREG, S_IFDIR, ...
  std::int64_t modified_ns = 0;
  std::int64_t born_ns = 0;
  std::string link_target; // set for symbolic links
};

// Every operation returns 0 or an errno value. Paths are NUL-terminated
// C strings of at most PATH_MAX - 1 bytes; "", "." and "/" name the root.
class ConfinedRoot {
public:
  // Opens `directory` once; if that fails, every operation fails with the
  // reason.
  explicit ConfinedRoot(const std::filesystem::path &directory);

  // Opens a path with open(2) `flags` (O_CLOEXEC is added); symbolic links
  // anywhere in the path are followed, inside the root.
  int open(const char *path, int flags, mode_t create_mode,
           UniqueFd &out) const;

  int stat_entry(const char *path, EntryInfo &out) const;
  // Names in the directory in the order the file system keeps them (a
  // phone's afcd promises none), without "." and "..". A directory its
  // owner may not read gives EACCES, whoever this process runs as: the
  // phone's mobile user is no superuser.
  int list_directory(const char *path, std::vector<std::string> &names) const;
  // Makes the directory and any missing parents; succeeds when a directory
  // already exists at `path`, gives EEXIST when something else is in the
  // way (`path` itself or one of its parents).
  int make_directory(const char *path) const;
  // A file, a link, or an empty directory (ENOTEMPTY otherwise).
  int remove(const char *path) const;
  // Everything at `path`; symbolic links inside are removed, never followed.
  int remove_tree(const char *path) const;
  int rename(const char *from, const char *to) const;
  // Only relative targets without ".." are accepted (EPERM otherwise), so a
  // link made here points inside the root for anyone who follows it, not
  // just for this server.
  int make_symlink(const char *target, const char *link_path) const;
  int make_hard_link(const char *target, const char *link_path) const;
  // Sets the modification time of the entry itself (a link is not
  // followed).
  int set_modified_time(const char *path, std::int64_t modified_ns) const;
  int truncate(const char *path, std::uint64_t size) const;
  int file_system_stats(struct statvfs &out) const;

private:
  struct Parent {
    UniqueFd directory;
    // The last component; empty when the path names a directory as a whole
    // (the root, or a path ending in "." or "..").
    std::string name;
  };
  int open_parent(const char *path, Parent &out) const;
  int open_directory(const char *path, int flags, UniqueFd &out) const;
  int make_one_directory(const char *path) const;
  int resolve(const char *path, std::uint64_t flags, std::uint64_t mode,
              UniqueFd &out) const;

  UniqueFd root_;
  int root_error_ = 0;
};

} // namespace lumafex_vdevice::afc

#endif

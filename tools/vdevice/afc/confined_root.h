// SPDX-License-Identifier: LGPL-2.1-or-later
// A directory of the host served as "/": every path a client names is
// resolved by the kernel as if that directory were the root of the file
// system, so "..", absolute paths and symbolic links cannot leave it.
//
// Every operation is also decided as afcd's user would be (mobile_user.h):
// search permission on each folder from the root down, read permission to
// list a folder or read a file, write permission to change a file, and
// write permission on a folder to add, remove or rename what it holds. A
// refusal is EACCES (EPERM for a time set on another user's object), also
// when this process could do it.
#ifndef LUMAFEX_VDEVICE_AFC_CONFINED_ROOT_H
#define LUMAFEX_VDEVICE_AFC_CONFINED_ROOT_H

#include "mobile_user.h"
#include "net/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

namespace lumafex_vdevice::afc {

// What one GET_FILE_INFO reports, from an lstat-like look at the path. A
// folder's size is what APFS gives: 32 bytes for each entry, "." and ".."
// included, so 64 for an empty one (64 too for one this process cannot
// read).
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
  // reason. `user` is who every operation is decided for.
  ConfinedRoot(const std::filesystem::path &directory, MobileUser user);

  // Opens a file with open(2) `flags` (O_CLOEXEC is added); symbolic links
  // anywhere in the path are followed, inside the root. The access mode
  // needs read and/or write permission on the file as opened; O_TRUNC is
  // applied only once that is granted. A file that O_CREAT makes needs
  // write permission on its folder and gets mode 0644.
  int open_file(const char *path, int flags, UniqueFd &out) const;

  int stat_entry(const char *path, EntryInfo &out) const;
  // Names in the directory in the order the file system keeps them (a
  // phone's afcd promises none), without "." and "..".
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
  // followed); only the user's own entries, as utimensat(2) allows.
  int set_modified_time(const char *path, std::int64_t modified_ns) const;
  int truncate(const char *path, std::uint64_t size) const;
  int file_system_stats(struct statvfs &out) const;

private:
  struct Parent {
    UniqueFd directory;
    // The last component; empty when the path names a directory as a whole
    // (the root, or a path ending in "." or "..").
    std::string name;
    // The path of `directory` as the client named it.
    std::string path;
  };
  int open_parent(const char *path, Parent &out) const;
  int open_directory(const char *path, int flags, UniqueFd &out) const;
  int open_file(const char *path, int flags, UniqueFd &out,
                int links_followed) const;
  int make_one_directory(const char *path) const;
  int check_search_down_to(int directory, bool including_itself) const;
  int check_access(int fd, unsigned access) const;
  void give_to_mobile(int fd) const;
  int resolve(const char *path, std::uint64_t flags, std::uint64_t mode,
              UniqueFd &out) const;

  UniqueFd root_;
  int root_error_ = 0;
  dev_t root_device_ = 0;
  ino_t root_inode_ = 0;
  MobileUser user_;
};

} // namespace lumafex_vdevice::afc

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "local_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumafex::filemanager {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool is_link(int parent, const char *name) {
  struct stat about;
  return fstatat(parent, name, &about, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(about.st_mode);
}

} // namespace

int open_local_root(const char *path) {
  // A directory there already is used as it is.
  if (mkdir(path, kDownloadDirectoryMode) != 0 && errno != EEXIST)
    return -1;
  return open(path, kDirectoryFlags);
}

int open_local_child_directory(int parent, const char *name) {
  if (mkdirat(parent, name, kDownloadDirectoryMode) != 0 && errno != EEXIST)
    return -1;
  const int directory = openat(parent, name, kDirectoryFlags | O_NOFOLLOW);
  if (directory >= 0 || !is_link(parent, name))
    return directory;
  // The link goes, not what it points to. If something takes the name again
  // before the directory is made, the copy gives up.
  if (unlinkat(parent, name, 0) != 0 ||
      mkdirat(parent, name, kDownloadDirectoryMode) != 0)
    return -1;
  return openat(parent, name, kDirectoryFlags | O_NOFOLLOW);
}

} // namespace lumafex::filemanager

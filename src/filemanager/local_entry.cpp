// SPDX-License-Identifier: LGPL-2.1-or-later
#include "local_entry.h"

#include <fcntl.h>
#include <unistd.h>

namespace lumafex::filemanager {

FileDescriptor::~FileDescriptor() { close(); }

void FileDescriptor::close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

bool FileDescriptor::close_checked() {
  if (fd_ < 0)
    return false;
  const int result = ::close(fd_);
  fd_ = -1;
  return result == 0;
}

DirectoryStream::DirectoryStream(const char *path) : dir_(opendir(path)) {}

DirectoryStream::~DirectoryStream() {
  if (dir_ != nullptr)
    closedir(dir_);
}

const char *DirectoryStream::next_name() {
  struct dirent *entry = readdir(dir_);
  last_is_regular_ = entry != nullptr && entry->d_type == DT_REG;
  return entry != nullptr ? entry->d_name : nullptr;
}

LocalEntryResult examine_local_entry(const char *path, struct stat &status) {
  FileDescriptor entry(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!entry.is_open())
    return LocalEntryResult::cannot_open;
  if (fstat(entry.get(), &status) < 0)
    return LocalEntryResult::cannot_examine;
  return LocalEntryResult::ok;
}

} // namespace lumafex::filemanager

// SPDX-License-Identifier: LGPL-2.1-or-later
// Local entries as the local tree walks see them.
//
// An entry's kind and size come from the entry itself, opened through its
// path (so symbolic links are followed), never from the directory listing.
// The open never blocks: a named pipe without a writer, or a device that
// would wait, is opened and examined at once like any other file.
#ifndef LUMAFEX_FILEMANAGER_LOCAL_ENTRY_H
#define LUMAFEX_FILEMANAGER_LOCAL_ENTRY_H

#include <dirent.h>
#include <sys/stat.h>

namespace lumafex::filemanager {

// Owns a file descriptor.
class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;

  bool is_open() const { return fd_ >= 0; }
  int get() const { return fd_; }
  void close();
  // Closes what is held and takes `fd` instead.
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  // Closes it and says whether the close succeeded: a file system may
  // report a failed write only then.
  bool close_checked();
  // Gives the descriptor up to the caller.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_;
};

// Owns a directory stream.
class DirectoryStream {
public:
  explicit DirectoryStream(const char *path);
  ~DirectoryStream();
  DirectoryStream(const DirectoryStream &) = delete;
  DirectoryStream &operator=(const DirectoryStream &) = delete;

  bool is_open() const { return dir_ != nullptr; }
  // The next name, "." and ".." included; null once the listing ends.
  const char *next_name();
  // Whether the listing said the last name is a regular file (most file
  // systems say; the others leave it false). A guess for asking ahead
  // only: the entry may change before it is opened.
  bool last_is_regular() const { return last_is_regular_; }

private:
  DIR *dir_;
  bool last_is_regular_ = false;
};

enum class LocalEntryResult { ok, cannot_open, cannot_examine };

// Opens `path` read-only without blocking, reads its status into `status`
// and closes it again, so no descriptor stays open while the walk goes on.
LocalEntryResult examine_local_entry(const char *path, struct stat &status);

inline bool is_local_directory(const struct stat &status) {
  return (status.st_mode & S_IFMT) == S_IFDIR;
}

} // namespace lumafex::filemanager

#endif // LUMAFEX_FILEMANAGER_LOCAL_ENTRY_H

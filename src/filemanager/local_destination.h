// SPDX-License-Identifier: LGPL-2.1-or-later
// The local file a download writes, opened in one of three ways.
//
// AFCGetFile writes to the path the host gave, as fopen's "wb" does: the
// host names what it wants written, a named pipe or a device included.
//
// A tree download never writes into what it finds where a file goes. It
// writes the file under a new temporary name in the same directory (made
// with O_EXCL and O_NOFOLLOW, so nothing that was there is opened) and
// renames it over the entry once the file is complete. What stood at the
// name is replaced, never written through:
//   - nothing: the file is made;
//   - a regular file, whatever its number of links: its name now holds the
//     new file, with the old one's permission bits; its other names keep
//     the old contents;
//   - a symbolic link: the link goes, not what it points to;
//   - a directory, a named pipe, a socket or a device node: the file fails
//     with -1, and the entry is left as it was (it is not opened).
// A copy that fails or is cancelled removes its temporary file, so the
// entry at the name stays as it was. Only a process that ends mid-copy
// leaves one behind, as ".NAME.lumafex-XXXXXX".
//
// A caller that made its file itself hands over the open descriptor,
// which is written from its start and never reopened by name.
#ifndef LUMAFEX_FILEMANAGER_LOCAL_DESTINATION_H
#define LUMAFEX_FILEMANAGER_LOCAL_DESTINATION_H

#include <time.h>

#include <string>

#include "local_entry.h"

namespace lumafex::filemanager {

// Where a download writes its file.
struct LocalTarget {
  enum class Way {
    // `name` opened in `directory` (AT_FDCWD: as any path is, links
    // followed), created or emptied.
    through_name,
    // A new file in `directory`, renamed over `name` once complete.
    replace_entry,
    // `descriptor`, the caller's, opened for writing; it stays open.
    into_descriptor,
  };
  Way way;
  int directory;
  const char *name;
  int descriptor = -1;
  // When given, the file's modification time once written; a time the
  // file system would not set leaves the copy as it is and sets
  // `time_error` (when given) to its errno.
  const timespec *modified = nullptr;
  int *time_error = nullptr;
};

class LocalDestination {
public:
  explicit LocalDestination(const LocalTarget &target) : target_(target) {}
  // A file not committed is removed if this made it under a temporary
  // name; one written through its name stays as far as it was written.
  ~LocalDestination();
  LocalDestination(const LocalDestination &) = delete;
  LocalDestination &operator=(const LocalDestination &) = delete;

  // Opens the file to write; false when it cannot be, or when an entry of
  // the wrong kind is in its way.
  bool open();
  int descriptor() const { return file_.get(); }
  // Closes the file (a file system may report a failed write only then)
  // and, for a new file, renames it into place. False on failure, which
  // removes the new file.
  bool commit();
  // The copy was cancelled: what it made goes (a file written through its
  // name is removed, as a cancelled AFCGetFile removes its destination).
  void discard_cancelled();

private:
  bool open_temporary();

  LocalTarget target_;
  FileDescriptor file_{-1};
  std::string temporary_;         // the new file's name, until renamed
  unsigned kept_mode_ = 0;        // of the regular file it replaces
  bool replaces_regular_ = false; // there was one
};

} // namespace lumafex::filemanager

#endif // LUMAFEX_FILEMANAGER_LOCAL_DESTINATION_H

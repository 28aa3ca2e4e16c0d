// SPDX-License-Identifier: LGPL-2.1-or-later
// Downloads that replace nothing on the local disk until they are
// complete.
//
// A download goes into a temporary file or directory beside its
// destination (".NAME.lumafex-XXXXXX") and is renamed into place only once
// it has finished. A copy that fails or is cancelled, or a process that
// quits at once, removes the temporary one, so the destination is left as
// it was and no partial copy remains.
#ifndef LUMAFEX_TOOL_LOCAL_REPLACEMENT_H
#define LUMAFEX_TOOL_LOCAL_REPLACEMENT_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "interrupts.h"

namespace lumafex_tool {

class LocalFileReplacement {
public:
  // `destination` is the regular file to create or replace. Throws
  // ToolFailure, saying why, when no temporary file can be made beside it.
  explicit LocalFileReplacement(const std::string &destination);
  // Removes the temporary file unless it was committed.
  ~LocalFileReplacement();
  LocalFileReplacement(const LocalFileReplacement &) = delete;
  LocalFileReplacement &operator=(const LocalFileReplacement &) = delete;

  const std::string &temporary_path() const { return temporary_; }

  // Gives the copy the destination's permissions (or those of a new file)
  // and renames it into place. Throws ToolFailure.
  void commit();

  // What a copy that does not commit leaves: "keep.bin is as it was" or
  // "keep.bin was not made".
  std::string untouched_words() const;

private:
  std::string destination_;
  std::string temporary_;
  std::optional<mode_t> old_mode_;
  bool committed_ = false;
  std::optional<AbortAction> abort_;
};

// An entry of a tree copy that a merge did not move into place.
struct BlockedEntry {
  std::string path;       // below the destination
  const char *local_kind; // "a directory", "a symbolic link", "a file", ...
  const char *arriving_kind;
};

class LocalTreeReplacement {
public:
  // `destination` is the directory that becomes the copy. When it exists
  // (or is a link to a directory), the complete copy is merged into it
  // entry by entry, and no symbolic link below it, on either side, is
  // followed: what is not a directory (a file or a link) replaces what is
  // not a directory of the same name, directories are merged, and the rest
  // of what was there stays. Throws ToolFailure when no temporary directory
  // can be made.
  explicit LocalTreeReplacement(const std::string &destination);
  // Removes the temporary tree unless it was committed.
  ~LocalTreeReplacement();
  LocalTreeReplacement(const LocalTreeReplacement &) = delete;
  LocalTreeReplacement &operator=(const LocalTreeReplacement &) = delete;

  const std::string &temporary_path() const { return temporary_; }

  // Moves the copy into place and removes the temporary tree. Returns the
  // entries that were not moved because a directory and something else (a
  // file or a link, either way round) met under one name: those stay as
  // they were locally, as cp -r leaves them. Throws ToolFailure when a move
  // fails.
  std::vector<BlockedEntry> commit();

  // "nothing in DIR was changed" or "DIR was not made".
  std::string untouched_words() const;

private:
  std::string destination_;
  std::string temporary_;
  bool existed_ = false;
  bool committed_ = false;
  std::optional<AbortAction> abort_;
};

// The directory part of a local path, as dirname gives it.
std::string local_parent(const std::string &path);

// Throws ToolFailure unless the directory a new local entry `path` would be
// made in exists: "the local directory /nodir does not exist".
void require_local_parent(const std::string &path);

// Throws ToolFailure for a local tree root made only of separators ("/",
// "//", "\\"), which the library refuses: a tree there would have its
// entries named from the file system's root.
void refuse_separators_only_root(const std::string &path);

} // namespace lumafex_tool

#endif

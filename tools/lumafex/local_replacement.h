// SPDX-License-Identifier: LGPL-2.1-or-later
// Downloads that replace nothing on the local disk until they are
// complete.
//
// A download goes into a temporary file or directory beside its
// destination (".NAME.lumafex-XXXXXX") and is renamed into place only once
// it has finished. A copy that fails or is cancelled, or a process that
// quits at once, removes the temporary one, so the destination is left as
// it was and no partial copy remains.
//
// Nobody who may rename or remove entries in the destination's directory
// (a shared one without the sticky bit, say) can make a copy land outside
// it. Everything is done relative to directories held open: the temporary
// entry is made there without following a link (O_EXCL, O_NOFOLLOW), is
// written through the descriptor it was made with, never reopened by
// name, and is renamed into place only while its name still holds what
// was made (its device and inode); otherwise the copy fails and nothing
// is changed. A merge opens each directory it descends into without
// following a link, after looking at it, and moves entries between the
// directories it holds, so what was looked at is what is changed.
#ifndef LUMAFEX_TOOL_LOCAL_REPLACEMENT_H
#define LUMAFEX_TOOL_LOCAL_REPLACEMENT_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "interrupts.h"
#include "local_descriptor.h"

namespace lumafex_tool {

// What was made: the device and inode of a temporary entry.
struct EntryIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

class LocalFileReplacement {
public:
  // `destination` is the regular file to create or replace. Throws
  // ToolFailure, saying why, when no temporary file can be made beside it.
  explicit LocalFileReplacement(const std::string &destination);
  // The file `name` in the directory held as `parent` (which stays the
  // caller's); `shown` is its path, for messages.
  LocalFileReplacement(int parent, const std::string &name,
                       const std::string &shown);
  // Removes the temporary file unless it was committed.
  ~LocalFileReplacement();
  LocalFileReplacement(const LocalFileReplacement &) = delete;
  LocalFileReplacement &operator=(const LocalFileReplacement &) = delete;

  // The temporary file, open for writing; its path is for messages only.
  int descriptor() const { return file_.get(); }
  const std::string &temporary_path() const { return temporary_; }

  // Gives the copy the destination's permissions (or those of a new file)
  // and renames it into place. Throws ToolFailure.
  void commit();

  // Gives the copy this modification time (nanoseconds since the epoch);
  // 0, or the errno of a file system that would not set it.
  int set_modified(long long nanoseconds);

  // What a copy that does not commit leaves: "keep.bin is as it was" or
  // "keep.bin was not made".
  std::string untouched_words() const;

private:
  // Makes the temporary file in parent_; `parent` names it in messages.
  void make_temporary(const std::string &parent);

  std::string destination_;
  std::string name_; // of the destination, in parent_
  LocalDescriptor parent_;
  std::string temporary_name_; // in parent_
  std::string temporary_;      // its path
  LocalDescriptor file_;
  EntryIdentity made_{};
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

  // The temporary directory, held open; its path is for messages only.
  int descriptor() const { return tree_.get(); }
  const std::string &temporary_path() const { return temporary_; }

  // Moves the copy into place and removes the temporary tree. Returns the
  // entries that were not moved because a directory and something else (a
  // file or a link, either way round) met under one name: those stay as
  // they were locally, as cp -r leaves them. Throws ToolFailure when a move
  // fails.
  std::vector<BlockedEntry> commit();

  // "nothing in DIR was changed" or "DIR was not made".
  std::string untouched_words() const;

  // Removes the temporary tree now, for a copy that failed, and says what
  // that leaves: untouched_words(), and the partial copy's path and why
  // where it could not all be removed.
  std::string discard();

private:
  std::string destination_;
  std::string name_; // of the destination, in its parent
  bool existed_ = false;
  // The directory the temporary tree is in: the destination when it
  // existed, else its parent.
  LocalDescriptor holder_;
  std::string temporary_name_; // in holder_
  std::string temporary_;      // its path
  LocalDescriptor tree_;
  EntryIdentity made_{};
  bool committed_ = false;
  bool removed_ = false;
  std::optional<AbortAction> abort_;
};

// Removes the directory `name` in the directory held as `parent`, with
// everything in it, never following a link (one at `name` is not removed).
// "" when all is gone, else why not.
std::string remove_local_tree(int parent, const std::string &name);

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

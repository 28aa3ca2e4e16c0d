// SPDX-License-Identifier: LGPL-2.1-or-later
#include "local_replacement.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "tool_failure.h"

namespace fs = std::filesystem;

namespace lumafex_tool {
namespace {

constexpr char kTemporaryMark[] = ".lumafex-XXXXXX";

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

std::string base_name(const std::string &path) {
  std::string trimmed = without_trailing_slashes(path);
  size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// ".NAME.lumafex-XXXXXX", with NAME cut short (at a character's start) so
// that the whole stays within the longest name a file system allows.
std::string temporary_name(const std::string &name) {
  constexpr size_t kLongestName = 255;
  size_t room = kLongestName - 1 - (sizeof kTemporaryMark - 1);
  size_t end = std::min(name.size(), room);
  while (end > 0 && end < name.size() &&
         (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80)
    --end;
  return "." + name.substr(0, end) + kTemporaryMark;
}

std::string joined(const std::string &directory, const std::string &name) {
  if (directory.empty() || directory.back() == '/')
    return directory + name;
  return directory + "/" + name;
}

// The permissions a newly made file or directory gets: `full` less the
// process's umask.
mode_t new_entry_mode(mode_t full) {
  static const mode_t mask = [] {
    mode_t current = umask(022);
    umask(current);
    return current;
  }();
  return full & ~mask;
}

// Removes a temporary tree; the library may still be writing into it when
// the process quits at once, so a removal that races with it is retried.
void remove_tree(const std::string &path) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::error_code error;
    fs::remove_all(path, error);
    if (!error)
      return;
  }
}

std::string cannot_make_words(const std::string &what, const std::string &in,
                              int error) {
  std::string text = "cannot make " + what + " in the local directory " + in;
  if (error == ENOENT)
    return "the local directory " + in + " does not exist";
  if (error == ENOTDIR)
    return in + " is not a directory";
  return text + ": " + strerror(error);
}

enum class Kind { missing, directory, link, file, special };

// What the entry at `path` is itself: a symbolic link is a link, whatever
// it points to, so that a merge never reaches through one.
Kind kind_of(const fs::path &path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0)
    return Kind::missing;
  if (S_ISDIR(status.st_mode))
    return Kind::directory;
  if (S_ISLNK(status.st_mode))
    return Kind::link;
  return S_ISREG(status.st_mode) ? Kind::file : Kind::special;
}

const char *kind_words(Kind kind) {
  switch (kind) {
  case Kind::directory:
    return "a directory";
  case Kind::link:
    return "a symbolic link";
  case Kind::file:
    return "a file";
  case Kind::special:
    return "a special file";
  case Kind::missing:
    break;
  }
  return "nothing";
}

void rename_or_fail(const fs::path &from, const fs::path &to) {
  if (rename(from.c_str(), to.c_str()) != 0)
    throw ToolFailure("cannot move the copy into place as " + to.string() +
                      ": " + strerror(errno));
}

} // namespace

std::string local_parent(const std::string &path) {
  std::string trimmed = without_trailing_slashes(path);
  size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return trimmed.substr(0, slash);
}

void require_local_parent(const std::string &path) {
  std::string parent = local_parent(path);
  struct stat status {};
  if (stat(parent.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw ToolFailure("the local directory " + parent + " does not exist");
    throw ToolFailure("cannot reach the local directory " + parent + ": " +
                      strerror(errno));
  }
  if (!S_ISDIR(status.st_mode))
    throw ToolFailure(parent + " is not a directory");
}

void refuse_separators_only_root(const std::string &path) {
  if (!path.empty() && path.find_first_not_of("/\\") == std::string::npos)
    throw ToolFailure(path + ": a local tree cannot start at the file "
                             "system's root; name a directory below it");
}

LocalFileReplacement::LocalFileReplacement(const std::string &destination)
    : destination_(destination) {
  std::string parent = local_parent(destination);
  std::string name = joined(parent, temporary_name(base_name(destination)));
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  int descriptor = mkstemp(buffer.data());
  if (descriptor < 0)
    throw ToolFailure(cannot_make_words("a file", parent, errno));
  close(descriptor);
  temporary_ = buffer.data();

  struct stat status {};
  if (stat(destination.c_str(), &status) == 0)
    old_mode_ = status.st_mode & 07777;
  std::string temporary = temporary_;
  abort_.emplace([temporary] { unlink(temporary.c_str()); },
                 untouched_words() + " (the partial copy was removed)");
}

LocalFileReplacement::~LocalFileReplacement() {
  abort_.reset();
  if (!committed_)
    unlink(temporary_.c_str());
}

void LocalFileReplacement::commit() {
  abort_->complete([this] {
    chmod(temporary_.c_str(), old_mode_ ? *old_mode_ : new_entry_mode(0666));
    rename_or_fail(temporary_, destination_);
    committed_ = true;
  });
}

std::string LocalFileReplacement::untouched_words() const {
  return destination_ + (old_mode_ ? " is as it was" : " was not made");
}

LocalTreeReplacement::LocalTreeReplacement(const std::string &destination)
    : destination_(destination) {
  // The destination itself is taken as the user names it: a link to a
  // directory there is merged into, as cp -r merges into DIR/.
  struct stat status {};
  existed_ = stat(destination.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  // Inside an existing destination the copy is sure to be on the same file
  // system as what it replaces; a new one goes beside where it will be.
  std::string in = existed_ ? destination : local_parent(destination);
  std::string name = existed_
                         ? joined(in, kTemporaryMark)
                         : joined(in, temporary_name(base_name(destination)));
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    throw ToolFailure(cannot_make_words("a directory", in, errno));
  temporary_ = buffer.data();
  std::string temporary = temporary_;
  abort_.emplace([temporary] { remove_tree(temporary); },
                 untouched_words() + " (the partial copy was removed)");
}

LocalTreeReplacement::~LocalTreeReplacement() {
  abort_.reset();
  if (!committed_)
    remove_tree(temporary_);
}

std::vector<BlockedEntry> LocalTreeReplacement::commit() {
  std::vector<BlockedEntry> in_the_way;
  abort_->complete([this, &in_the_way] {
    chmod(temporary_.c_str(), new_entry_mode(0777));
    if (!existed_) {
      rename_or_fail(temporary_, destination_);
      committed_ = true;
      return;
    }
    // Entries below both roots, taken one at a time (no recursion). Only
    // real directories on both sides are descended into, so every path
    // below stays inside the two trees.
    std::vector<fs::path> pending{fs::path()};
    while (!pending.empty()) {
      fs::path below = std::move(pending.back());
      pending.pop_back();
      // Read whole before anything is moved out of it.
      std::vector<fs::path> names;
      std::error_code error;
      for (fs::directory_iterator it(fs::path(temporary_) / below, error), end;
           !error && it != end; it.increment(error))
        names.push_back(it->path().filename());
      if (error)
        throw ToolFailure("cannot read the copy in " + temporary_ + ": " +
                          error.message());
      for (const fs::path &name : names) {
        fs::path relative = below / name;
        fs::path arriving_path = fs::path(temporary_) / relative;
        fs::path target = fs::path(destination_) / relative;
        Kind arriving = kind_of(arriving_path);
        Kind there = kind_of(target);
        bool arriving_directory = arriving == Kind::directory;
        bool there_directory = there == Kind::directory;
        // A rename replaces the name itself: a local link is replaced, never
        // written through.
        if (there == Kind::missing || (!arriving_directory && !there_directory))
          rename_or_fail(arriving_path, target);
        else if (arriving_directory && there_directory)
          pending.push_back(relative);
        else
          in_the_way.push_back(
              {relative.string(), kind_words(there), kind_words(arriving)});
      }
    }
    remove_tree(temporary_);
    committed_ = true;
  });
  return in_the_way;
}

std::string LocalTreeReplacement::untouched_words() const {
  return existed_ ? "nothing in " + destination_ + " was changed"
                  : destination_ + " was not made";
}

} // namespace lumafex_tool

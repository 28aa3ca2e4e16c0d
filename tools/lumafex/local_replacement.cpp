// SPDX-License-Identifier: LGPL-2.1-or-later
#include "local_replacement.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "tool_failure.h"

namespace lumafex_tool {
namespace {

constexpr char kTemporaryMark[] = ".lumafex-";
constexpr size_t kSuffixLength = 6;
constexpr int kTemporaryAttempts = 100;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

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

// Six letters or digits, as unpredictable as the system makes them (a name
// taken already is only tried again).
std::string random_suffix() {
  static const char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kSuffixLength] = {};
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) !=
      static_cast<ssize_t>(sizeof bytes)) {
    static unsigned counter = 0;
    unsigned mixed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
    for (unsigned char &byte : bytes)
      byte = static_cast<unsigned char>(mixed >>= 3);
  }
  std::string suffix;
  for (unsigned char byte : bytes)
    suffix += kLetters[byte % (sizeof kLetters - 1)];
  return suffix;
}

// ".NAME.lumafex-XXXXXX", with NAME cut short (at a character's start) so
// that the whole stays within the longest name a file system allows; just
// ".lumafex-XXXXXX" for an empty NAME.
std::string temporary_name(const std::string &name) {
  constexpr size_t kLongestName = 255;
  size_t room = kLongestName - 1 - (sizeof kTemporaryMark - 1) - kSuffixLength;
  size_t end = std::min(name.size(), room);
  while (end > 0 && end < name.size() &&
         (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80)
    --end;
  std::string prefix = name.empty() ? "" : "." + name.substr(0, end);
  return prefix + kTemporaryMark + random_suffix();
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

std::string cannot_make_words(const std::string &what, const std::string &in,
                              int error) {
  std::string text = "cannot make " + what + " in the local directory " + in;
  if (error == ENOENT)
    return "the local directory " + in + " does not exist";
  if (error == ENOTDIR)
    return in + " is not a directory";
  return text + ": " + strerror(error);
}

// The directory at `path`, held open (a link there is followed: the user
// named it). Throws ToolFailure.
LocalDescriptor open_directory(const std::string &path,
                               const std::string &what) {
  LocalDescriptor directory(open(path.c_str(), kDirectoryFlags));
  if (!directory.is_open())
    throw ToolFailure(cannot_make_words(what, path, errno));
  return directory;
}

EntryIdentity identity_of(const struct stat &status) {
  return {status.st_dev, status.st_ino};
}

// Whether `name` in `directory` is still the entry that was made.
bool still_made(int directory, const std::string &name,
                const EntryIdentity &made) {
  struct stat status {};
  return fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         status.st_dev == made.device && status.st_ino == made.inode;
}

enum class Kind { missing, directory, link, file, special };

// What the entry `name` in `directory` is itself: a symbolic link is a
// link, whatever it points to, so that a merge never reaches through one.
Kind kind_at(int directory, const std::string &name) {
  struct stat status {};
  if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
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

// The names in the directory `directory` (a descriptor given up to this),
// "." and ".." left out, read whole before anything is moved out of it;
// false when it cannot be read.
bool read_names(LocalDescriptor directory, std::vector<std::string> &names) {
  names.clear();
  DIR *listing = directory.is_open() ? fdopendir(directory.get()) : nullptr;
  if (listing == nullptr)
    return false;
  directory.release();
  errno = 0;
  while (const dirent *entry = readdir(listing))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names.push_back(entry->d_name);
  const bool read_whole = errno == 0;
  closedir(listing);
  return read_whole;
}

// As read_names, for a directory that stays held.
bool names_in(int directory, std::vector<std::string> &names) {
  return read_names(LocalDescriptor(openat(directory, ".", kDirectoryFlags)),
                    names);
}

// Removes everything in the directory held as `root`, never following a
// link. It holds one descriptor of its own at a time, whatever the depth:
// a copy that failed for want of descriptors still leaves nothing behind.
// "" when all is gone, else why not.
std::string remove_contents(int root) {
  // Directories below `root` still to empty, by their path from it; each is
  // removed once its subdirectories are.
  std::vector<std::string> pending{"."};
  std::vector<std::string> names;
  while (!pending.empty()) {
    const std::string path = pending.back();
    auto open_it = [&] {
      return LocalDescriptor(
          openat(root, path.c_str(), kDirectoryFlags | O_NOFOLLOW));
    };
    if (!read_names(open_it(), names)) {
      if (errno == ENOENT) {
        pending.pop_back();
        continue;
      }
      return path + ": " + strerror(errno != 0 ? errno : EIO);
    }
    LocalDescriptor directory = open_it();
    if (!directory.is_open())
      return path + ": " + strerror(errno);
    bool has_directories = false;
    for (const std::string &name : names) {
      if (kind_at(directory.get(), name) == Kind::directory) {
        pending.push_back(path + "/" + name);
        has_directories = true;
      } else if (unlinkat(directory.get(), name.c_str(), 0) != 0 &&
                 errno != ENOENT) {
        return path + "/" + name + ": " + strerror(errno);
      }
    }
    if (has_directories)
      continue;
    pending.pop_back();
    if (path != "." && unlinkat(root, path.c_str(), AT_REMOVEDIR) != 0 &&
        errno != ENOENT)
      return path + ": " + strerror(errno);
  }
  return "";
}

// Removes the temporary tree held as `tree`, and its name in `holder` if
// that still names it. The library may still be writing into it when the
// process quits at once, so a removal that races with it is tried again.
// "" when all is gone, else why not.
std::string remove_temporary_tree(int holder, const std::string &name, int tree,
                                  const EntryIdentity &made) {
  std::string problem;
  for (int attempt = 0; attempt < 5; ++attempt) {
    problem = remove_contents(tree);
    if (!problem.empty())
      continue;
    if (!still_made(holder, name, made) ||
        unlinkat(holder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
      return "";
    problem = strerror(errno);
  }
  return problem;
}

// Makes the temporary directory in `holder` and opens it; it must be a
// directory of this user's, as made, when opened. Returns its name.
std::string make_temporary_directory(int holder, const std::string &base,
                                     const std::string &in,
                                     LocalDescriptor &tree,
                                     EntryIdentity &made) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::string name = temporary_name(base);
    if (mkdirat(holder, name.c_str(), 0700) != 0) {
      if (errno == EEXIST)
        continue;
      throw ToolFailure(cannot_make_words("a directory", in, errno));
    }
    tree.reset(openat(holder, name.c_str(), kDirectoryFlags | O_NOFOLLOW));
    struct stat status {};
    if (!tree.is_open() || fstat(tree.get(), &status) != 0 ||
        status.st_uid != geteuid() || status.st_nlink != 2)
      throw ToolFailure("cannot make a directory in the local directory " + in +
                        ": what was made there was replaced at once");
    made = identity_of(status);
    return name;
  }
  throw ToolFailure(cannot_make_words("a directory", in, EEXIST));
}

void rename_or_fail(int from_directory, const std::string &from,
                    int to_directory, const std::string &to,
                    const std::string &shown) {
  if (renameat(from_directory, from.c_str(), to_directory, to.c_str()) != 0)
    throw ToolFailure("cannot move the copy into place as " + shown + ": " +
                      strerror(errno));
}

// A directory of the merge, reached from directories held open: its name
// in both parents (null for the two roots), and its path below the
// destination for messages.
struct MergeStep {
  std::shared_ptr<const LocalDescriptor> from_parent;
  std::shared_ptr<const LocalDescriptor> to_parent;
  std::string name;
  std::string relative;
};

// Moves the copy held as `from` into the directory held as `to`, entry by
// entry (no recursion), as LocalTreeReplacement::commit says. `shown` is
// the destination's path, for messages.
std::vector<BlockedEntry> merge_tree(int from, int to,
                                     const std::string &shown) {
  std::vector<BlockedEntry> in_the_way;
  std::vector<MergeStep> pending{MergeStep{}};
  std::vector<std::string> names;
  while (!pending.empty()) {
    MergeStep step = std::move(pending.back());
    pending.pop_back();
    const bool root = step.from_parent == nullptr;
    auto arriving_directory = std::make_shared<LocalDescriptor>(
        openat(root ? from : step.from_parent->get(),
               root ? "." : step.name.c_str(), kDirectoryFlags | O_NOFOLLOW));
    if (!arriving_directory->is_open())
      throw ToolFailure("cannot read the copy of " +
                        joined(shown, step.relative) + ": " + strerror(errno));
    auto local_directory = std::make_shared<LocalDescriptor>(
        openat(root ? to : step.to_parent->get(),
               root ? "." : step.name.c_str(), kDirectoryFlags | O_NOFOLLOW));
    if (!local_directory->is_open()) {
      if (root)
        throw ToolFailure("cannot open " + shown + ": " + strerror(errno));
      // Looked at as a directory, and something else since: it stays.
      in_the_way.push_back(
          {step.relative, kind_words(kind_at(step.to_parent->get(), step.name)),
           kind_words(Kind::directory)});
      continue;
    }
    if (!names_in(arriving_directory->get(), names))
      throw ToolFailure("cannot read the copy of " +
                        joined(shown, step.relative) + ": " +
                        strerror(errno != 0 ? errno : EIO));
    for (const std::string &name : names) {
      const std::string relative =
          step.relative.empty() ? name : step.relative + "/" + name;
      const Kind arriving = kind_at(arriving_directory->get(), name);
      const Kind there = kind_at(local_directory->get(), name);
      const bool arriving_is_directory = arriving == Kind::directory;
      const bool there_is_directory = there == Kind::directory;
      // A rename replaces the name itself: a local link is replaced, never
      // written through.
      if (there == Kind::missing ||
          (!arriving_is_directory && !there_is_directory))
        rename_or_fail(arriving_directory->get(), name, local_directory->get(),
                       name, joined(shown, relative));
      else if (arriving_is_directory && there_is_directory)
        pending.push_back(
            {arriving_directory, local_directory, name, relative});
      else
        in_the_way.push_back(
            {relative, kind_words(there), kind_words(arriving)});
    }
  }
  return in_the_way;
}

} // namespace

std::string remove_local_tree(int parent, const std::string &name) {
  LocalDescriptor tree(
      openat(parent, name.c_str(), kDirectoryFlags | O_NOFOLLOW));
  if (!tree.is_open())
    return name + ": " + strerror(errno);
  std::string problem = remove_contents(tree.get());
  if (problem.empty() && unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
    problem = name + ": " + strerror(errno);
  return problem;
}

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
    : destination_(destination), name_(base_name(destination)) {
  const std::string parent = local_parent(destination);
  parent_ = open_directory(parent, "a file");
  make_temporary(parent);
}

LocalFileReplacement::LocalFileReplacement(int parent, const std::string &name,
                                           const std::string &shown)
    : destination_(shown), name_(name),
      parent_(fcntl(parent, F_DUPFD_CLOEXEC, 0)) {
  if (!parent_.is_open())
    throw ToolFailure(cannot_make_words("a file", local_parent(shown), errno));
  make_temporary(local_parent(shown));
}

void LocalFileReplacement::make_temporary(const std::string &parent) {
  for (int attempt = 0; attempt < kTemporaryAttempts && !file_.is_open();
       ++attempt) {
    temporary_name_ = temporary_name(name_);
    file_.reset(openat(parent_.get(), temporary_name_.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
    if (!file_.is_open() && errno != EEXIST)
      throw ToolFailure(cannot_make_words("a file", parent, errno));
  }
  struct stat status {};
  if (!file_.is_open() || fstat(file_.get(), &status) != 0)
    throw ToolFailure(cannot_make_words("a file", parent, EEXIST));
  made_ = identity_of(status);
  temporary_ = joined(parent, temporary_name_);

  // A link at the destination is followed for its permissions, as cp does.
  if (fstatat(parent_.get(), name_.c_str(), &status, 0) == 0)
    old_mode_ = status.st_mode & 07777;
  const int holder = parent_.get();
  const std::string name = temporary_name_;
  const EntryIdentity made = made_;
  abort_.emplace(
      [holder, name, made] {
        if (still_made(holder, name, made))
          unlinkat(holder, name.c_str(), 0);
      },
      untouched_words() + " (the partial copy was removed)");
}

LocalFileReplacement::~LocalFileReplacement() {
  abort_.reset();
  if (!committed_ && still_made(parent_.get(), temporary_name_, made_))
    unlinkat(parent_.get(), temporary_name_.c_str(), 0);
}

void LocalFileReplacement::commit() {
  abort_->complete([this] {
    fchmod(file_.get(), old_mode_ ? *old_mode_ : new_entry_mode(0666));
    if (!still_made(parent_.get(), temporary_name_, made_))
      throw ToolFailure("the temporary file " + temporary_ +
                        " was replaced by someone else during the copy; " +
                        untouched_words());
    rename_or_fail(parent_.get(), temporary_name_, parent_.get(), name_,
                   destination_);
    committed_ = true;
  });
}

int LocalFileReplacement::set_modified(long long nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(nanoseconds / 1000000000),
                              static_cast<long>(nanoseconds % 1000000000)}};
  return futimens(file_.get(), times) == 0 ? 0 : errno;
}

std::string LocalFileReplacement::untouched_words() const {
  return destination_ + (old_mode_ ? " is as it was" : " was not made");
}

LocalTreeReplacement::LocalTreeReplacement(const std::string &destination)
    : destination_(destination), name_(base_name(destination)) {
  // The destination itself is taken as the user names it: a link to a
  // directory there is merged into, as cp -r merges into DIR/. It is opened
  // once, now, and everything below goes through that descriptor.
  struct stat status {};
  existed_ = stat(destination.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  // Inside an existing destination the copy is sure to be on the same file
  // system as what it replaces; a new one goes beside where it will be.
  const std::string in = existed_ ? destination : local_parent(destination);
  holder_ = open_directory(in, "a directory");
  temporary_name_ = make_temporary_directory(
      holder_.get(), existed_ ? "" : name_, in, tree_, made_);
  temporary_ = joined(in, temporary_name_);
  const int holder = holder_.get();
  const int tree = tree_.get();
  const std::string name = temporary_name_;
  const EntryIdentity made = made_;
  abort_.emplace([holder, tree, name,
                  made] { remove_temporary_tree(holder, name, tree, made); },
                 untouched_words() + " (the partial copy was removed)");
}

LocalTreeReplacement::~LocalTreeReplacement() {
  abort_.reset();
  if (!committed_ && !removed_)
    remove_temporary_tree(holder_.get(), temporary_name_, tree_.get(), made_);
}

std::vector<BlockedEntry> LocalTreeReplacement::commit() {
  std::vector<BlockedEntry> in_the_way;
  abort_->complete([this, &in_the_way] {
    fchmod(tree_.get(), new_entry_mode(0777));
    if (!still_made(holder_.get(), temporary_name_, made_))
      throw ToolFailure("the temporary directory " + temporary_ +
                        " was replaced by someone else during the copy; " +
                        untouched_words());
    if (!existed_) {
      rename_or_fail(holder_.get(), temporary_name_, holder_.get(), name_,
                     destination_);
      committed_ = true;
      return;
    }
    in_the_way = merge_tree(tree_.get(), holder_.get(), destination_);
    remove_temporary_tree(holder_.get(), temporary_name_, tree_.get(), made_);
    committed_ = true;
  });
  return in_the_way;
}

std::string LocalTreeReplacement::untouched_words() const {
  return existed_ ? "nothing in " + destination_ + " was changed"
                  : destination_ + " was not made";
}

std::string LocalTreeReplacement::discard() {
  std::string words = untouched_words();
  if (committed_ || removed_)
    return words;
  abort_.reset();
  const std::string problem =
      remove_temporary_tree(holder_.get(), temporary_name_, tree_.get(), made_);
  removed_ = true;
  if (problem.empty())
    return words;
  return words + ", but the partial copy " + temporary_ +
         " is left: it could not be removed (" + problem + ")";
}

} // namespace lumafex_tool

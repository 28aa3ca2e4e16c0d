// SPDX-License-Identifier: LGPL-2.1-or-later
#include "confined_root.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

namespace lumafex_vdevice::afc {

namespace {

// Deeper trees than this are not removed in one request: each level holds
// a descriptor while its children go.
constexpr int kMaxRemovalDepth = 256;

struct DirCloser {
  void operator()(DIR *dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

void warn_once_without_openat2() {
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true))
    std::fprintf(stderr, "lumafex-vdevice: openat2 is not available (Linux "
                         "5.6 or later is needed); AFC requests will fail\n");
}

bool is_dot_or_dot_dot(std::string_view name) {
  return name == "." || name == "..";
}

// Reads every name of an open directory, "." and ".." left out. Takes
// ownership of `fd`.
int read_names(UniqueFd fd, std::vector<std::string> &names) {
  DirStream dir(::fdopendir(fd.get()));
  if (!dir)
    return errno;
  fd.release();
  for (;;) {
    errno = 0;
    dirent *entry = ::readdir(dir.get());
    if (!entry)
      return errno;
    if (!is_dot_or_dot_dot(entry->d_name))
      names.emplace_back(entry->d_name);
  }
}

// Empties the directory `fd` refers to, which `user` must be able to list
// and change. Each name is a single component of a real directory and is
// opened with O_NOFOLLOW, so the walk never leaves the tree it started in.
int remove_children(int fd, int depth, const MobileUser &user) {
  if (depth > kMaxRemovalDepth)
    return ENOMEM;
  struct stat self {};
  if (::fstat(fd, &self) != 0)
    return errno;
  if (!user.may(self, kRead | kWrite | kSearch))
    return EACCES;
  std::vector<std::string> names;
  int listing_fd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0)
    return errno;
  if (int error = read_names(UniqueFd(listing_fd), names))
    return error;
  for (const std::string &name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT)
        continue;
      return errno;
    }
    if (S_ISDIR(st.st_mode)) {
      UniqueFd child(::openat(fd, name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid())
        return errno;
      if (int error = remove_children(child.get(), depth + 1, user))
        return error;
      child.reset();
      if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return errno;
    } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return errno;
    }
  }
  return 0;
}

bool symlink_target_stays_inside(std::string_view target) {
  if (target.empty() || target.front() == '/')
    return false;
  while (!target.empty()) {
    std::size_t slash = target.find('/');
    std::string_view component = target.substr(0, slash);
    if (component == "..")
      return false;
    if (slash == std::string_view::npos)
      break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

timespec timespec_from_ns(std::int64_t ns) {
  std::int64_t seconds = ns / 1000000000;
  std::int64_t rest = ns % 1000000000;
  if (rest < 0) {
    rest += 1000000000;
    --seconds;
  }
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest);
  return ts;
}

std::int64_t ns_from_statx(const statx_timestamp &ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// APFS gives a folder 32 bytes for each entry, "." and ".." included.
constexpr std::uint64_t kApfsBytesPerEntry = 32;

std::uint64_t apfs_directory_size(int parent, const std::string &name) {
  std::uint64_t entries = 2;
  UniqueFd directory(::openat(parent, name.empty() ? "." : name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::vector<std::string> names;
  if (directory.valid() && read_names(std::move(directory), names) == 0)
    entries += names.size();
  return entries * kApfsBytesPerEntry;
}

// Deeper paths than this cannot be named in PATH_MAX bytes.
constexpr int kMaxDepth = PATH_MAX / 2;
// The kernel's own limit on the links one path may pass through.
constexpr int kMaxLinksFollowed = 40;

// The target of `name` in `directory` if it is a symbolic link with one:
// 0, or an errno value (EINVAL for anything but a link).
int read_link(int directory, const std::string &name, std::string &target) {
  char text[PATH_MAX];
  ssize_t length = ::readlinkat(directory, name.c_str(), text, sizeof text);
  if (length < 0)
    return errno;
  if (length == 0 || static_cast<std::size_t>(length) >= sizeof text)
    return EINVAL;
  target.assign(text, static_cast<std::size_t>(length));
  return 0;
}

} // namespace

ConfinedRoot::ConfinedRoot(const std::filesystem::path &directory,
                           MobileUser user)
    : root_(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
      user_(user) {
  struct stat st {};
  if (!root_.valid() || ::fstat(root_.get(), &st) != 0) {
    root_error_ = errno;
    root_.reset();
    return;
  }
  root_device_ = st.st_dev;
  root_inode_ = st.st_ino;
}

// The kernel wants search permission on every folder a path passes
// through. The folders above the one reached are found from the object
// itself, so a rename cannot slip another chain in between.
int ConfinedRoot::check_search_down_to(int directory,
                                       bool including_itself) const {
  UniqueFd held;
  int current = directory;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    struct stat st {};
    if (::fstat(current, &st) != 0)
      return errno;
    if ((depth > 0 || including_itself) && !user_.may(st, kSearch))
      return EACCES;
    if (st.st_dev == root_device_ && st.st_ino == root_inode_)
      return 0;
    UniqueFd parent(::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid())
      return errno;
    struct stat above {};
    if (::fstat(parent.get(), &above) != 0)
      return errno;
    // The host's own "/": the object was moved out of the root meanwhile.
    if (above.st_dev == st.st_dev && above.st_ino == st.st_ino)
      return 0;
    held = std::move(parent);
    current = held.get();
  }
  return ELOOP;
}

// What afcd makes is mobile's. A process that is not root cannot give a
// file away, and a file system may refuse to: then what it makes stays its
// own, and mobile's mode bits judge it as another owner's.
void ConfinedRoot::give_to_mobile(int fd) const {
  if (::geteuid() != 0 || user_.uid() == 0)
    return;
  const int refused =
      ::fchownat(fd, "", user_.uid(), static_cast<gid_t>(-1), AT_EMPTY_PATH);
  static_cast<void>(refused);
}

int ConfinedRoot::check_access(int fd, unsigned access) const {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return errno;
  return user_.may(st, access) ? 0 : EACCES;
}

int ConfinedRoot::resolve(const char *path, std::uint64_t flags,
                          std::uint64_t mode, UniqueFd &out) const {
  if (!root_.valid())
    return root_error_;
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  const char *relative = *path ? path : ".";
  // The kernel answers EAGAIN when a rename raced with the walk; a few
  // tries settle it.
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, root_.get(), relative, &how, sizeof how);
    if (fd >= 0) {
      out.reset(static_cast<int>(fd));
      return 0;
    }
    int error = errno;
    if (error == EAGAIN && attempt < 16)
      continue;
    if (error == ENOSYS)
      warn_once_without_openat2();
    return error;
  }
}

int ConfinedRoot::open_file(const char *path, int flags, UniqueFd &out) const {
  return open_file(path, flags, out, 0);
}

int ConfinedRoot::open_file(const char *path, int flags, UniqueFd &out,
                            int links_followed) const {
  Parent parent;
  if (int error = open_parent(path, parent))
    return error;
  if (parent.name.empty())
    return EISDIR;
  unsigned access = 0;
  switch (flags & O_ACCMODE) {
  case O_RDONLY:
    access = kRead;
    break;
  case O_WRONLY:
    access = kWrite;
    break;
  default:
    access = kRead | kWrite;
    break;
  }
  // The name is opened in the folder that was checked, never through a
  // link: a link is read and its target taken as a path of its own, so
  // every folder on the way is checked too. An existing file is opened
  // without O_CREAT and O_TRUNC and checked first; a free name is created
  // with O_EXCL. What is opened is always what was checked; a file made
  // by someone else in between is taken as existing on the next round.
  int dir = parent.directory.get();
  const char *name = parent.name.c_str();
  int as_found = (flags & ~(O_CREAT | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < 8; ++attempt) {
    UniqueFd file(::openat(dir, name, as_found));
    if (file.valid()) {
      if (int refused = check_access(file.get(), access))
        return refused;
      struct stat st {};
      if ((flags & O_TRUNC) && ::fstat(file.get(), &st) == 0 &&
          S_ISREG(st.st_mode) && ::ftruncate(file.get(), 0) != 0)
        return errno;
      out = std::move(file);
      return 0;
    }
    int error = errno;
    if (error == ELOOP) {
      std::string target;
      if (read_link(dir, parent.name, target) != 0)
        return ELOOP;
      if (links_followed >= kMaxLinksFollowed)
        return ELOOP;
      std::string next = target.front() == '/' ? target
                         : parent.path == "/"  ? "/" + target
                                               : parent.path + "/" + target;
      if (next.size() >= PATH_MAX)
        return ENAMETOOLONG;
      return open_file(next.c_str(), flags, out, links_followed + 1);
    }
    if (error != ENOENT || !(flags & O_CREAT))
      return error;
    if (int refused = check_access(dir, kWrite | kSearch))
      return refused;
    int made = ::openat(
        dir, name, (flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made >= 0) {
      out.reset(made);
      give_to_mobile(made);
      return 0;
    }
    // Made meanwhile, or a dangling link: the next round sees which.
    if (errno != EEXIST)
      return errno;
  }
  return EEXIST;
}

int ConfinedRoot::open_directory(const char *path, int flags,
                                 UniqueFd &out) const {
  return resolve(path, static_cast<std::uint64_t>(flags | O_DIRECTORY), 0, out);
}

int ConfinedRoot::open_parent(const char *path, Parent &out) const {
  std::string_view whole(path);
  while (whole.size() > 1 && whole.back() == '/')
    whole.remove_suffix(1);
  std::size_t slash = whole.rfind('/');
  std::string_view name =
      slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  if (name.empty() || is_dot_or_dot_dot(name)) {
    out.name.clear();
    out.path = std::string(whole);
    if (int error =
            open_directory(std::string(whole).c_str(), O_PATH, out.directory))
      return error;
    return check_search_down_to(out.directory.get(), false);
  }
  std::string parent;
  if (slash == std::string_view::npos)
    parent = ".";
  else if (slash == 0)
    parent = "/";
  else
    parent = std::string(whole.substr(0, slash));
  out.name = std::string(name);
  out.path = parent;
  if (int error = open_directory(parent.c_str(), O_PATH, out.directory))
    return error;
  return check_search_down_to(out.directory.get(), true);
}

int ConfinedRoot::stat_entry(const char *path, EntryInfo &out) const {
  Parent parent;
  if (int error = open_parent(path, parent))
    return error;
  struct statx stx {};
  int flags = AT_SYMLINK_NOFOLLOW | (parent.name.empty() ? AT_EMPTY_PATH : 0);
  if (::statx(parent.directory.get(), parent.name.c_str(), flags,
              STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
    return errno;
  out = EntryInfo{};
  out.size = S_ISDIR(stx.stx_mode)
                 ? apfs_directory_size(parent.directory.get(), parent.name)
                 : stx.stx_size;
  out.blocks = stx.stx_blocks;
  out.links = stx.stx_nlink;
  out.type = stx.stx_mode & S_IFMT;
  out.modified_ns = ns_from_statx(stx.stx_mtime);
  // Where the file system keeps no birth time, the oldest time we know.
  out.born_ns = (stx.stx_mask & STATX_BTIME) ? ns_from_statx(stx.stx_btime)
                                             : out.modified_ns;
  if (S_ISLNK(stx.stx_mode)) {
    char target[4096];
    ssize_t length = ::readlinkat(parent.directory.get(), parent.name.c_str(),
                                  target, sizeof target);
    if (length < 0)
      return errno;
    out.link_target.assign(target, static_cast<std::size_t>(length));
  }
  return 0;
}

int ConfinedRoot::list_directory(const char *path,
                                 std::vector<std::string> &names) const {
  UniqueFd directory;
  if (int error = open_directory(path, O_RDONLY, directory))
    return error;
  if (int error = check_search_down_to(directory.get(), false))
    return error;
  if (int error = check_access(directory.get(), kRead))
    return error;
  names.clear();
  return read_names(std::move(directory), names);
}

int ConfinedRoot::make_directory(const char *path) const {
  // Each parent in turn, then the directory itself.
  std::string_view whole(path);
  for (std::size_t at = whole.find('/', 1); at != std::string_view::npos;
       at = whole.find('/', at + 1)) {
    if (whole[at - 1] == '/')
      continue; // "a//b"
    if (int error =
            make_one_directory(std::string(whole.substr(0, at)).c_str()))
      return error;
  }
  return make_one_directory(path);
}

int ConfinedRoot::make_one_directory(const char *path) const {
  Parent parent;
  if (int error = open_parent(path, parent))
    return error;
  if (parent.name.empty())
    return 0;
  // A folder that is there already is fine without write permission.
  UniqueFd existing;
  if (open_directory(path, O_PATH, existing) == 0)
    return 0;
  if (int refused = check_access(parent.directory.get(), kWrite | kSearch))
    return refused;
  if (::mkdirat(parent.directory.get(), parent.name.c_str(), 0755) == 0) {
    UniqueFd made(::openat(parent.directory.get(), parent.name.c_str(),
                           O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.valid())
      give_to_mobile(made.get());
    return 0;
  }
  int error = errno;
  if (error == EEXIST && open_directory(path, O_PATH, existing) == 0)
    return 0;
  return error;
}

int ConfinedRoot::remove(const char *path) const {
  Parent parent;
  if (int error = open_parent(path, parent))
    return error;
  if (parent.name.empty())
    return EINVAL;
  int dir = parent.directory.get();
  if (int refused = check_access(dir, kWrite | kSearch))
    return refused;
  const char *name = parent.name.c_str();
  if (::unlinkat(dir, name, 0) == 0)
    return 0;
  if (errno != EISDIR && errno != EPERM)
    return errno;
  if (::unlinkat(dir, name, AT_REMOVEDIR) == 0)
    return 0;
  return errno == EEXIST ? ENOTEMPTY : errno;
}

int ConfinedRoot::remove_tree(const char *path) const {
  Parent parent;
  if (int error = open_parent(path, parent))
    return error;
  if (parent.name.empty())
    return EINVAL;
  int dir = parent.directory.get();
  if (int refused = check_access(dir, kWrite | kSearch))
    return refused;
  const char *name = parent.name.c_str();
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno;
  if (!S_ISDIR(st.st_mode))
    return ::unlinkat(dir, name, 0) == 0 ? 0 : errno;
  UniqueFd top(
      ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top.valid())
    return errno;
  if (int error = remove_children(top.get(), 0, user_))
    return error;
  top.reset();
  return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int ConfinedRoot::rename(const char *from, const char *to) const {
  Parent source, destination;
  if (int error = open_parent(from, source))
    return error;
  if (int error = open_parent(to, destination))
    return error;
  if (source.name.empty() || destination.name.empty())
    return EINVAL;
  if (int refused = check_access(source.directory.get(), kWrite | kSearch))
    return refused;
  if (int refused = check_access(destination.directory.get(), kWrite | kSearch))
    return refused;
  if (::renameat(source.directory.get(), source.name.c_str(),
                 destination.directory.get(), destination.name.c_str()) != 0)
    return errno;
  return 0;
}

int ConfinedRoot::make_symlink(const char *target,
                               const char *link_path) const {
  if (!symlink_target_stays_inside(target))
    return EPERM;
  Parent link;
  if (int error = open_parent(link_path, link))
    return error;
  if (link.name.empty())
    return EEXIST;
  if (int refused = check_access(link.directory.get(), kWrite | kSearch))
    return refused;
  if (::symlinkat(target, link.directory.get(), link.name.c_str()) != 0)
    return errno;
  return 0;
}

int ConfinedRoot::make_hard_link(const char *target,
                                 const char *link_path) const {
  Parent existing, link;
  if (int error = open_parent(target, existing))
    return error;
  if (int error = open_parent(link_path, link))
    return error;
  if (existing.name.empty())
    return EPERM; // a directory
  if (link.name.empty())
    return EEXIST;
  if (int refused = check_access(link.directory.get(), kWrite | kSearch))
    return refused;
  if (::linkat(existing.directory.get(), existing.name.c_str(),
               link.directory.get(), link.name.c_str(), 0) != 0)
    return errno;
  return 0;
}

int ConfinedRoot::set_modified_time(const char *path,
                                    std::int64_t modified_ns) const {
  timespec times[2] = {{0, UTIME_OMIT}, timespec_from_ns(modified_ns)};
  Parent parent;
  if (int error = open_parent(path, parent))
    return error;
  if (parent.name.empty()) {
    struct stat st {};
    if (::fstat(parent.directory.get(), &st) != 0)
      return errno;
    if (!user_.owns(st))
      return EPERM;
    UniqueFd directory;
    if (int error = open_directory(path, O_RDONLY, directory))
      return error;
    return ::futimens(directory.get(), times) == 0 ? 0 : errno;
  }
  struct stat st {};
  if (::fstatat(parent.directory.get(), parent.name.c_str(), &st,
                AT_SYMLINK_NOFOLLOW) != 0)
    return errno;
  if (!user_.owns(st))
    return EPERM;
  if (::utimensat(parent.directory.get(), parent.name.c_str(), times,
                  AT_SYMLINK_NOFOLLOW) != 0)
    return errno;
  return 0;
}

int ConfinedRoot::truncate(const char *path, std::uint64_t size) const {
  if (size > static_cast<std::uint64_t>(INT64_MAX))
    return EINVAL;
  UniqueFd file;
  if (int error = open_file(path, O_WRONLY | O_NONBLOCK | O_NOCTTY, file))
    return error;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0)
    return errno;
  if (!S_ISREG(st.st_mode))
    return EINVAL;
  if (::ftruncate(file.get(), static_cast<off_t>(size)) != 0)
    return errno;
  return 0;
}

int ConfinedRoot::file_system_stats(struct statvfs &out) const {
  if (!root_.valid())
    return root_error_;
  return ::fstatvfs(root_.get(), &out) == 0 ? 0 : errno;
}

} // namespace lumafex_vdevice::afc

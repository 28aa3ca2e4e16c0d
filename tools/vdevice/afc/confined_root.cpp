#include "confined_root.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// Empties the directory `fd` refers to. Each name is a single component of
// a real directory and is opened with O_NOFOLLOW, so the walk never leaves
// the tree it started in.
int remove_children(int fd, int depth) {
  if (depth > kMaxRemovalDepth)
    return ENOMEM;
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
      if (int error = remove_children(child.get(), depth + 1))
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

} // namespace

ConfinedRoot::ConfinedRoot(const std::filesystem::path &directory)
    : root_(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
  if (!root_.valid())
    root_error_ = errno;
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

int ConfinedRoot::open(const char *path, int flags, mode_t create_mode,
                       UniqueFd &out) const {
  return resolve(path, static_cast<std::uint64_t>(flags), create_mode, out);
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
    return open_directory(std::string(whole).c_str(), O_PATH, out.directory);
  }
  std::string parent;
  if (slash == std::string_view::npos)
    parent = ".";
  else if (slash == 0)
    parent = "/";
  else
    parent = std::string(whole.substr(0, slash));
  out.name = std::string(name);
  return open_directory(parent.c_str(), O_PATH, out.directory);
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
  out.size = stx.stx_size;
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
  struct stat st {};
  if (::fstat(directory.get(), &st) != 0)
    return errno;
  if ((st.st_mode & S_IRUSR) == 0)
    return EACCES;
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
  if (::mkdirat(parent.directory.get(), parent.name.c_str(), 0755) == 0)
    return 0;
  int error = errno;
  if (error == EEXIST) {
    UniqueFd existing;
    if (open_directory(path, O_PATH, existing) == 0)
      return 0;
  }
  return error;
}

int ConfinedRoot::remove(const char *path) const {
  Parent parent;
  if (int error = open_parent(path, parent))
    return error;
  if (parent.name.empty())
    return EINVAL;
  int dir = parent.directory.get();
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
  if (int error = remove_children(top.get(), 0))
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
    UniqueFd directory;
    if (int error = open_directory(path, O_RDONLY, directory))
      return error;
    return ::futimens(directory.get(), times) == 0 ? 0 : errno;
  }
  if (::utimensat(parent.directory.get(), parent.name.c_str(), times,
                  AT_SYMLINK_NOFOLLOW) != 0)
    return errno;
  return 0;
}

int ConfinedRoot::truncate(const char *path, std::uint64_t size) const {
  if (size > static_cast<std::uint64_t>(INT64_MAX))
    return EINVAL;
  UniqueFd file;
  if (int error = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY, 0, file))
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

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "local_destination.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace lumafex::filemanager {
namespace {

constexpr size_t kLongestName = 255;
constexpr char kTemporaryMark[] = ".lumafex-";
constexpr size_t kSuffixLength = 6;
constexpr int kTemporaryAttempts = 100;

// Opened without blocking, so that a named pipe with no reader fails at
// once instead of waiting for one that may never come; writes may wait
// again once it is open, as they would with fopen.
int open_without_waiting(int directory, const char *name, int flags,
                         unsigned mode) {
  const int descriptor =
      openat(directory, name, flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (descriptor < 0)
    return -1;
  const int now = fcntl(descriptor, F_GETFL);
  if (now >= 0)
    fcntl(descriptor, F_SETFL, now & ~O_NONBLOCK);
  return descriptor;
}

// Six letters or digits, as unpredictable as the system makes them.
std::string random_suffix() {
  static const char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kSuffixLength];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) !=
      static_cast<ssize_t>(sizeof bytes)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mixed = static_cast<uint64_t>(now.tv_nsec) * 0x9e3779b97f4a7c15u ^
                     static_cast<uint64_t>(getpid());
    for (unsigned char &byte : bytes) {
      byte = static_cast<unsigned char>(mixed);
      mixed = mixed >> 8 | mixed << 56;
    }
  }
  std::string suffix;
  for (unsigned char byte : bytes)
    suffix += kLetters[byte % (sizeof kLetters - 1)];
  return suffix;
}

// ".NAME.lumafex-XXXXXX", with NAME cut short (at a character's start) so
// that the whole stays within the longest name a file system allows.
std::string temporary_name(const std::string &name) {
  const size_t room =
      kLongestName - 1 - (sizeof kTemporaryMark - 1) - kSuffixLength;
  size_t end = name.size() < room ? name.size() : room;
  while (end > 0 && end < name.size() &&
         (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80)
    --end;
  return "." + name.substr(0, end) + kTemporaryMark + random_suffix();
}

} // namespace

LocalDestination::~LocalDestination() {
  file_.close();
  if (!temporary_.empty())
    unlinkat(target_.directory, temporary_.c_str(), 0);
}

bool LocalDestination::open() {
  switch (target_.way) {
  case LocalTarget::Way::through_name:
    file_.reset(open_without_waiting(target_.directory, target_.name,
                                     O_WRONLY | O_CREAT | O_TRUNC, 0666));
    return file_.is_open();
  case LocalTarget::Way::into_descriptor:
    file_.reset(fcntl(target_.descriptor, F_DUPFD_CLOEXEC, 0));
    return file_.is_open() && ftruncate(file_.get(), 0) == 0 &&
           lseek(file_.get(), 0, SEEK_SET) == 0;
  case LocalTarget::Way::replace_entry:
    break;
  }
  struct stat there {};
  if (fstatat(target_.directory, target_.name, &there, AT_SYMLINK_NOFOLLOW) ==
      0) {
    if (S_ISREG(there.st_mode)) {
      replaces_regular_ = true;
      kept_mode_ = there.st_mode & 0777;
    } else if (!S_ISLNK(there.st_mode)) {
      // A directory, a named pipe, a socket or a device node: nothing a
      // file may replace, and nothing to write into.
      return false;
    }
  } else if (errno != ENOENT) {
    return false;
  }
  return open_temporary();
}

bool LocalDestination::open_temporary() {
  // The new file starts as private as the one it replaces (the umask may
  // only narrow that), and gets its exact bits once made.
  const unsigned mode = replaces_regular_ ? kept_mode_ : 0666;
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::string name = temporary_name(target_.name);
    const int descriptor =
        open_without_waiting(target_.directory, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (descriptor < 0) {
      if (errno == EEXIST)
        continue;
      return false;
    }
    file_.reset(descriptor);
    temporary_ = std::move(name);
    return !replaces_regular_ || fchmod(descriptor, kept_mode_) == 0;
  }
  return false;
}

bool LocalDestination::commit() {
  if (target_.modified != nullptr && file_.is_open()) {
    const timespec times[2] = {{0, UTIME_OMIT}, *target_.modified};
    if (futimens(file_.get(), times) != 0 && target_.time_error != nullptr)
      *target_.time_error = errno;
  }
  if (!file_.close_checked())
    return false;
  if (target_.way != LocalTarget::Way::replace_entry)
    return true;
  // The new file takes the name; whatever stood there (a file, or a link)
  // is replaced and never written through.
  if (renameat(target_.directory, temporary_.c_str(), target_.directory,
               target_.name) != 0)
    return false;
  temporary_.clear();
  return true;
}

void LocalDestination::discard_cancelled() {
  file_.close();
  if (target_.way == LocalTarget::Way::through_name)
    unlinkat(target_.directory, target_.name, 0);
}

} // namespace lumafex::filemanager

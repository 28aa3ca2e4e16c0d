// SPDX-License-Identifier: LGPL-2.1-or-later
// The C library calls that local_faults.h takes over. Each finds the real
// call with dlsym(RTLD_NEXT) and uses it for everything it does not fail.
#include "local_faults.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>

namespace lumafex_filemanager_test::local_faults {
namespace {

struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity &other) const {
    return device == other.device && inode == other.inode;
  }
};

Identity identity_of(const struct stat &about) {
  return Identity{about.st_dev, about.st_ino};
}

struct Faults {
  std::mutex mutex;
  std::optional<Identity> unlistable;
  int listings_before_failure = 0;
  std::optional<Identity> unreadable;
  size_t readable_bytes = 0;
  std::set<std::FILE *> failed; // streams whose read has failed
};

Faults &faults() {
  static Faults *instance = new Faults;
  return *instance;
}

template <typename Function> Function real(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::optional<Identity> identity_of_path(const std::string &path) {
  struct stat about;
  if (stat(path.c_str(), &about) != 0)
    return std::nullopt;
  return identity_of(about);
}

} // namespace

void fail_opendir(const std::string &path, int succeed_first) {
  std::optional<Identity> identity = identity_of_path(path);
  std::lock_guard<std::mutex> lock(faults().mutex);
  faults().unlistable = identity;
  faults().listings_before_failure = succeed_first;
}

void fail_reads_after(const std::string &path, size_t bytes) {
  std::optional<Identity> identity = identity_of_path(path);
  std::lock_guard<std::mutex> lock(faults().mutex);
  faults().unreadable = identity;
  faults().readable_bytes = bytes;
}

void reset() {
  std::lock_guard<std::mutex> lock(faults().mutex);
  faults().unlistable.reset();
  faults().unreadable.reset();
  faults().failed.clear();
}

} // namespace lumafex_filemanager_test::local_faults

using lumafex_filemanager_test::local_faults::faults;
using lumafex_filemanager_test::local_faults::identity_of;
using lumafex_filemanager_test::local_faults::real;

extern "C" DIR *opendir(const char *name) {
  static auto real_opendir = real<DIR *(*)(const char *)>("opendir");
  struct stat about;
  if (stat(name, &about) == 0) {
    std::lock_guard<std::mutex> lock(faults().mutex);
    if (faults().unlistable == identity_of(about) &&
        faults().listings_before_failure-- <= 0) {
      errno = EACCES;
      return nullptr;
    }
  }
  return real_opendir(name);
}

// The copies read local files with read(2); past the readable bytes of
// the watched file, a read fails as a failing disk's does.
extern "C" ssize_t read(int descriptor, void *buffer, size_t count) {
  static auto real_read = real<ssize_t (*)(int, void *, size_t)>("read");
  size_t readable = 0;
  bool watched = false;
  {
    std::lock_guard<std::mutex> lock(faults().mutex);
    watched = faults().unreadable.has_value();
    readable = faults().readable_bytes;
  }
  struct stat about;
  if (watched && fstat(descriptor, &about) == 0) {
    std::lock_guard<std::mutex> lock(faults().mutex);
    watched = faults().unreadable == identity_of(about);
  } else {
    watched = false;
  }
  if (!watched)
    return real_read(descriptor, buffer, count);
  off_t at = lseek(descriptor, 0, SEEK_CUR);
  if (at < 0 || static_cast<size_t>(at) >= readable) {
    errno = EIO;
    return -1;
  }
  size_t left = readable - static_cast<size_t>(at);
  return real_read(descriptor, buffer, count < left ? count : left);
}

extern "C" size_t fread(void *buffer, size_t size, size_t count,
                        std::FILE *stream) {
  static auto real_fread =
      real<size_t (*)(void *, size_t, size_t, std::FILE *)>("fread");
  struct stat about;
  bool watched = false;
  size_t readable = 0;
  if (size == 1 && fstat(fileno(stream), &about) == 0) {
    std::lock_guard<std::mutex> lock(faults().mutex);
    watched = faults().unreadable == identity_of(about);
    readable = faults().readable_bytes;
  }
  if (!watched) {
    {
      // A stream closed after its read failed may be handed out again.
      std::lock_guard<std::mutex> lock(faults().mutex);
      faults().failed.erase(stream);
    }
    return real_fread(buffer, size, count, stream);
  }
  off_t at = ftello(stream);
  if (at < 0 || static_cast<size_t>(at) >= readable) {
    std::lock_guard<std::mutex> lock(faults().mutex);
    faults().failed.insert(stream);
    errno = EIO;
    return 0;
  }
  size_t left = readable - static_cast<size_t>(at);
  return real_fread(buffer, 1, count < left ? count : left, stream);
}

extern "C" int ferror(std::FILE *stream) {
  static auto real_ferror = real<int (*)(std::FILE *)>("ferror");
  {
    std::lock_guard<std::mutex> lock(faults().mutex);
    if (faults().failed.count(stream) != 0)
      return 1;
  }
  return real_ferror(stream);
}

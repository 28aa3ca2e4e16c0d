// SPDX-License-Identifier: LGPL-2.1-or-later
#include "state_dir.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumafex_vdevice {

namespace {

constexpr std::size_t kMaxStateFile = 1 << 20;

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0)
      ::close(fd);
  }
};

bool make_private_dir(const std::filesystem::path &dir, std::string *error) {
  if (::mkdir(dir.c_str(), 0700) == 0)
    return true;
  if (errno == EEXIST && std::filesystem::is_directory(dir))
    return true;
  if (error)
    *error = "cannot create " + dir.string() + ": " + std::strerror(errno);
  return false;
}

} // namespace

std::optional<StateDirectory>
StateDirectory::open(const std::filesystem::path &dir, std::string *error) {
  if (!make_private_dir(dir, error))
    return std::nullopt;
  return StateDirectory(dir);
}

std::optional<std::string> StateDirectory::read(const std::string &name) const {
  FdCloser file{
      ::open((dir_ / name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (file.fd < 0)
    return std::nullopt;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size < 0 ||
      static_cast<std::size_t>(info.st_size) > kMaxStateFile)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ::read(file.fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

bool StateDirectory::write(const std::string &name,
                           std::string_view bytes) const {
  std::filesystem::path target = dir_ / name;
  if (target.parent_path() != dir_ &&
      !make_private_dir(target.parent_path(), nullptr))
    return false;
  std::filesystem::path temporary = target;
  static std::atomic<unsigned> serial{0};
  temporary += ".tmp" + std::to_string(::getpid()) + "-" +
               std::to_string(serial.fetch_add(1));
  {
    FdCloser file{::open(temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         0600)};
    if (file.fd < 0)
      return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t put = ::write(file.fd, bytes.data() + done, bytes.size() - done);
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0) {
        ::unlink(temporary.c_str());
        return false;
      }
      done += static_cast<std::size_t>(put);
    }
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool StateDirectory::remove(const std::string &name) const {
  return ::unlink((dir_ / name).c_str()) == 0;
}

} // namespace lumafex_vdevice

// SPDX-License-Identifier: LGPL-2.1-or-later
// A file descriptor the tool holds, closed when its holder goes.
#ifndef LUMAFEX_TOOL_LOCAL_DESCRIPTOR_H
#define LUMAFEX_TOOL_LOCAL_DESCRIPTOR_H

#include <unistd.h>

namespace lumafex_tool {

class LocalDescriptor {
public:
  explicit LocalDescriptor(int fd = -1) : fd_(fd) {}
  ~LocalDescriptor() { reset(); }
  LocalDescriptor(const LocalDescriptor &) = delete;
  LocalDescriptor &operator=(const LocalDescriptor &) = delete;
  LocalDescriptor(LocalDescriptor &&other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
  }
  LocalDescriptor &operator=(LocalDescriptor &&other) noexcept {
    if (this != &other) {
      reset(other.fd_);
      other.fd_ = -1;
    }
    return *this;
  }

  bool is_open() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Gives the descriptor up to the caller.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = fd;
  }

private:
  int fd_;
};

} // namespace lumafex_tool

#endif

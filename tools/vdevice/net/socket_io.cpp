// SPDX-License-Identifier: LGPL-2.1-or-later
#include "socket_io.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>

#include "freeze.h"

namespace lumafex_vdevice {

IoResult read_exact(int fd, void *buffer, std::size_t size) {
  auto *at = static_cast<char *>(buffer);
  while (size > 0) {
    ssize_t got = ::recv(fd, at, size, 0);
    if (got > 0) {
      at += got;
      size -= static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0)
      return IoResult::closed;
    if (errno == EINTR)
      continue;
    if (errno == ECONNRESET)
      return IoResult::closed;
    return IoResult::error;
  }
  return IoResult::ok;
}

namespace {

IoResult send_all_vectored(int fd, iovec *iov, int count) {
  while (count > 0 && iov->iov_len == 0) {
    ++iov;
    --count;
  }
  while (count > 0) {
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count);
    ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EPIPE || errno == ECONNRESET)
        return IoResult::closed;
      return IoResult::error;
    }
    auto left = static_cast<std::size_t>(sent);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char *>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return IoResult::ok;
}

} // namespace

IoResult write_all(int fd, const void *buffer, std::size_t size) {
  iovec one{const_cast<void *>(buffer), size};
  return write_all_vectored(fd, &one, 1);
}

IoResult write_all_vectored(int fd, iovec *iov, int count) {
  wait_while_frozen();
  return send_all_vectored(fd, iov, count);
}

IoResult deliver_all(int fd, const void *buffer, std::size_t size) {
  iovec one{const_cast<void *>(buffer), size};
  return send_all_vectored(fd, &one, 1);
}

} // namespace lumafex_vdevice

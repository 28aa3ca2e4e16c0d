// SPDX-License-Identifier: LGPL-2.1-or-later
// Whole-buffer reads and writes over a connected stream socket, shared by
// every protocol of the virtual device.
#ifndef LUMAFEX_VDEVICE_NET_SOCKET_IO_H
#define LUMAFEX_VDEVICE_NET_SOCKET_IO_H

#include <cstddef>

struct iovec;

namespace lumafex_vdevice {

enum class IoResult {
  ok,     // the whole buffer moved
  closed, // the peer closed (or shut the socket down) before the end
  error,  // any other failure; errno tells which
};

// Reads exactly `size` bytes. A peer that closes after a partial read
// counts as `closed`: the caller has no complete message either way.
IoResult read_exact(int fd, void *buffer, std::size_t size);

// Writes all `size` bytes, once the device is not frozen (freeze.h).
// Never raises SIGPIPE: a vanished peer shows up as `closed` (EPIPE,
// ECONNRESET).
IoResult write_all(int fd, const void *buffer, std::size_t size);

// Writes every byte of `count` buffers with as few system calls as the
// kernel allows (one sendmsg in the common case), once the device is not
// frozen. `iov` is modified as the writes progress.
IoResult write_all_vectored(int fd, iovec *iov, int count);

// write_all for bytes the device has sent already, on their way to the
// host (the link's relay): a freeze does not hold them, as it does not
// call back what is on the cable.
IoResult deliver_all(int fd, const void *buffer, std::size_t size);

} // namespace lumafex_vdevice

#endif

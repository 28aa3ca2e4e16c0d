// SPDX-License-Identifier: LGPL-2.1-or-later
// Keeping device I/O from hanging or killing the process.
//
// Bounds. Every wait on a device ends within the bound below, whichever
// way the device stops: it stops reading while the host sends (in the
// clear or through TLS), never answers the TLS handshake, answers nothing,
// is frozen, or the link drops (then the wait ends at once). Each ends
// with a non-zero status (status_map.h); a connection whose wait ended
// that way is cut (link_cut.h), so the requests that follow on it, closing
// included, fail at once: one silent device costs one bound, not one per
// request.
//
//   wait                                            bound   how it ends
//   one lockdown exchange: the checks after the     10 s    the deadline
//     connect, pairing, validation, session start           cuts the link
//     with its TLS handshake, service start,
//     a value, session stop, the recovery request
//   closing a lockdown connection (its session      10 s    the same
//     stop and goodbye)
//   usbmuxd's answer to the connection to a          5 s    libusbmuxd's own
//     started service                                       wait
//   the TLS handshake of a started service that     10 s    the deadline
//     asks for TLS                                          cuts the link
//   one AFC request and its whole reply             10 s    the AFC client's
//                                                           own deadline
//   reaching the device's lockdown service           5 s    libusbmuxd's own
//     (lockdownd_client_new)                                wait
//   a call on a device that closes every            10 s    one reopen per
//     lockdown connection as soon as it has                 operation; its
//     answered (at once, except where the stack             request fails
//     takes a send to a closed connection for               or meets the
//     one that went out: the 2025 snapshot)                 deadline
//   on libimobiledevice 1.4 only, the requests     30 s     libimobiledevice's
//     lockdownd_client_new makes itself (type,      each    own; not ours to
//     version, device class)                                end
//
// A service start whose connection then fails drops the lockdown connection
// too (the device did not let us reach what it had just started), so the
// session stop that follows does not wait for the device again.
//
// The deadlines do not rely on the libraries' own waits, which do not end
// on every version: libimobiledevice 1.3 retries a silent TLS handshake
// for ever, and libusbmuxd before 2.1.1 reports a failed send as success,
// so a send to a device that stopped reading is retried for ever.
//
// TLS handshakes run on a blocking socket (BlockingSocket). libimobiledevice
// 1.3 reads the non-blocking socket libusbmuxd hands it straight through
// OpenSSL, and sleeps 100 ms each time the device's answer is not there
// yet: one or two sleeps per session. Blocking, the read takes as long as
// the answer does, and the deadline still ends it (shutting the socket down
// wakes a blocked read).
//
// SIGPIPE. Writes through TLS go to the socket with plain write(), which
// raises SIGPIPE when the device has gone. SigpipeBlock keeps such a signal
// from reaching the process while device I/O runs on the calling thread;
// the write then just fails.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_IO_GUARD_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_IO_GUARD_H

#include <signal.h>

namespace lumafex::imobiledevice {

constexpr int kIoTimeoutSeconds = 10;

// Blocks SIGPIPE on this thread for its lifetime and discards a SIGPIPE
// that device I/O raised meanwhile.
class SigpipeBlock {
public:
  SigpipeBlock();
  ~SigpipeBlock();
  SigpipeBlock(const SigpipeBlock &) = delete;
  SigpipeBlock &operator=(const SigpipeBlock &) = delete;

private:
  sigset_t previous_mask_;
  bool was_pending_;
};

// Makes `fd` blocking for its lifetime where it was not, and non-blocking
// again at the end. Only under a LinkDeadline: a blocked read ends when the
// deadline cuts the link, not before the device answers.
class BlockingSocket {
public:
  explicit BlockingSocket(int fd);
  ~BlockingSocket();
  BlockingSocket(const BlockingSocket &) = delete;
  BlockingSocket &operator=(const BlockingSocket &) = delete;

private:
  int fd_;
  bool was_non_blocking_ = false;
};

} // namespace lumafex::imobiledevice

#endif

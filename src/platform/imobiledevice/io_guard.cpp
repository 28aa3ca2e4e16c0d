// SPDX-License-Identifier: LGPL-2.1-or-later
// SIGPIPE suppression and blocking sockets for device I/O.
#include "io_guard.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>

namespace lumafex::imobiledevice {
namespace {

sigset_t sigpipe_only() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool sigpipe_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

} // namespace

SigpipeBlock::SigpipeBlock() : was_pending_(sigpipe_pending()) {
  sigset_t block = sigpipe_only();
  pthread_sigmask(SIG_BLOCK, &block, &previous_mask_);
}

SigpipeBlock::~SigpipeBlock() {
  // A SIGPIPE that was pending before belongs to someone else; leave it.
  if (!was_pending_ && sigpipe_pending()) {
    sigset_t wait_for = sigpipe_only();
    timespec no_wait{};
    sigtimedwait(&wait_for, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

BlockingSocket::BlockingSocket(int fd) : fd_(fd) {
  if (fd_ < 0)
    return;
  int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) == 0)
    return;
  was_non_blocking_ = fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

BlockingSocket::~BlockingSocket() {
  if (!was_non_blocking_)
    return;
  // After a cut this is the dead socket in the device socket's place,
  // which takes the flag just as well.
  int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0)
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

} // namespace lumafex::imobiledevice

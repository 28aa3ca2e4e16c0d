// SPDX-License-Identifier: LGPL-2.1-or-later
#include "crash_report_mover.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "CoreFoundation.h"

namespace lumafex::filemanager {

namespace {

// Reads until the bytes begin with "ping" (a phone adds a NUL, which is
// left unread), the peer closes or fails, or the deadline passes.
void wait_for_ping(int socket) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kCrashMoverWait;
  char received[4];
  std::size_t count = 0;
  while (count < sizeof received) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0)
      return;
    pollfd watched{socket, POLLIN, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return;
    ssize_t got =
        ::recv(socket, received + count, sizeof received - count, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (got <= 0)
      return;
    count += static_cast<std::size_t>(got);
    if (std::memcmp(received, "ping", count) != 0)
      return; // not the mover's word; nothing more to wait for
  }
}

} // namespace

bool run_crash_report_mover(AMDeviceRef device) {
  AMDServiceConnectionRef mover = nullptr;
  if (AMDeviceSecureStartService(device, CFSTR("com.apple.crashreportmover"),
                                 nullptr, &mover) != 0 ||
      mover == nullptr)
    return false;
  // An encrypted connection cannot be read here; its start alone has
  // asked the mover to run.
  if (AMDServiceConnectionGetSecureIOContext(mover) == nullptr) {
    int socket = AMDServiceConnectionGetSocket(mover);
    if (socket >= 0)
      wait_for_ping(socket);
  }
  PlatformServiceConnectionRelease(mover);
  return true;
}

} // namespace lumafex::filemanager

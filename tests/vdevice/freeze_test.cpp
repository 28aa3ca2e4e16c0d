// SPDX-License-Identifier: LGPL-2.1-or-later
// A frozen device answers nothing: every write on any connection waits from
// the moment the freeze begins, except the one reply that begins it.
#include "net/freeze.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "net/socket_io.h"
#include "net/unique_fd.h"

namespace lumafex_vdevice {
namespace {

struct SocketPair {
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    device.reset(fds[0]);
    host.reset(fds[1]);
  }
  UniqueFd device;
  UniqueFd host;
};

// Whether a byte reaches the host end within `ms`.
bool arrives_within(const SocketPair &pair, int ms) {
  pollfd entry{pair.host.get(), POLLIN, 0};
  return ::poll(&entry, 1, ms) == 1;
}

TEST(Freeze, HoldsEveryOtherWriteFromItsStartUntilThawed) {
  SocketPair reply_link;
  SocketPair other_link;
  std::thread other_writer;
  bool sent = freeze_after([&] {
    // Another connection's answer, due while the freezing reply is still
    // on its way, must not go out.
    other_writer = std::thread([&] {
      EXPECT_EQ(write_all(other_link.device.get(), "x", 1), IoResult::ok);
    });
    EXPECT_FALSE(arrives_within(other_link, 200));
    return write_all(reply_link.device.get(), "r", 1) == IoResult::ok;
  });
  EXPECT_TRUE(sent);
  EXPECT_TRUE(arrives_within(reply_link, 0)); // the freezing reply is out
  EXPECT_FALSE(arrives_within(other_link, 100));

  thaw();
  EXPECT_TRUE(arrives_within(other_link, 30000));
  other_writer.join();
}

} // namespace
} // namespace lumafex_vdevice

// SPDX-License-Identifier: LGPL-2.1-or-later
// Cutting a device socket from outside: a cut wakes a call blocked on it,
// leaves a socket whose reads end at once and whose writes are swallowed,
// and a deadline cuts only when its time is up and it is still armed.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "link_cut.h"

namespace lumafex::imobiledevice {
namespace {

using namespace std::chrono_literals;

// Two connected ends: `device` stands for the device's side.
struct SocketPair {
  int host = -1;
  int device = -1;
  SocketPair() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    host = ends[0];
    device = ends[1];
  }
  ~SocketPair() {
    close(host);
    close(device);
  }
};

// A read of the host end on a thread of its own, as a library call
// waiting for an answer that never comes.
std::future<ssize_t> blocked_read(int fd) {
  return std::async(std::launch::async, [fd] {
    char byte;
    return read(fd, &byte, 1);
  });
}

bool readable_now(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, 0) == 1;
}

TEST(LinkCut, WakesABlockedReadAndLeavesADeadSocket) {
  SocketPair sockets;
  std::future<ssize_t> waiting = blocked_read(sockets.host);
  ASSERT_EQ(waiting.wait_for(50ms), std::future_status::timeout);

  CutLink link;
  ASSERT_TRUE(link.cut(sockets.host));
  bool woken = waiting.wait_for(30s) == std::future_status::ready;
  if (!woken) { // so that the read ends
    EXPECT_EQ(write(sockets.device, "z", 1), 1);
  }
  ASSERT_TRUE(woken);
  EXPECT_LE(waiting.get(), 0);

  // What the libraries' retry loops see from now on.
  char byte;
  EXPECT_TRUE(readable_now(sockets.host));
  EXPECT_EQ(read(sockets.host, &byte, 1), 0);
  EXPECT_EQ(write(sockets.host, "x", 1), 1);
  // The device's side sees the link closed, and nothing of what was
  // written after the cut.
  EXPECT_EQ(read(sockets.device, &byte, 1), 0);
  EXPECT_TRUE(link.cut(sockets.host)); // cut already
}

TEST(LinkCut, NoSocketNothingToCut) {
  CutLink link;
  EXPECT_FALSE(link.cut(-1));
  LinkDeadline deadline(-1, link, 1ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(deadline.expired());
}

TEST(LinkDeadline, CutsWhenTheTimeIsUp) {
  SocketPair sockets;
  CutLink link;
  auto start = std::chrono::steady_clock::now();
  LinkDeadline deadline(sockets.host, link, 100ms);
  char byte;
  EXPECT_LE(read(sockets.host, &byte, 1), 0); // blocks until the cut
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_TRUE(deadline.expired());
}

TEST(LinkDeadline, ADisarmedDeadlineNeverCuts) {
  SocketPair sockets;
  CutLink link;
  { LinkDeadline deadline(sockets.host, link, 20ms); }
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(write(sockets.device, "y", 1), 1);
  char byte = 0;
  EXPECT_EQ(read(sockets.host, &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
}

// The watch thread sleeps until its earliest deadline: one armed later but
// due sooner must wake it.
TEST(LinkDeadline, AnEarlierDeadlineArmedLaterIsKept) {
  SocketPair late_sockets;
  SocketPair early_sockets;
  CutLink late_link;
  CutLink early_link;
  LinkDeadline late(late_sockets.host, late_link, 120s);
  std::this_thread::sleep_for(20ms); // the watch thread now waits for it
  LinkDeadline early(early_sockets.host, early_link, 50ms);
  std::future<ssize_t> waiting = blocked_read(early_sockets.host);
  bool cut_in_time = waiting.wait_for(30s) == std::future_status::ready;
  if (!cut_in_time)
    early_link.cut(early_sockets.host); // so that the read ends
  EXPECT_TRUE(cut_in_time);
  EXPECT_TRUE(early.expired());
  EXPECT_FALSE(late.expired());
}

} // namespace
} // namespace lumafex::imobiledevice

// The AFC client's bound on one request: a device that stops reading in the
// middle of a large write costs the request its full bound, measured from
// that request and not from an earlier one, and the requests after it fail
// at once.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "afc_client.h"
#include "io_guard.h"
#include "support/scheduling_slack.h"

namespace lumafex::imobiledevice {
namespace {

using lumafex_testing::expect_within_bound;
using lumafex_testing::kSchedulingSlack;
using lumafex_testing::Seconds;
using lumafex_testing::Stopwatch;
using namespace std::chrono_literals;

uint64_t u64_at(const unsigned char *in) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | in[i];
  return value;
}

void put_u64(unsigned char *out, uint64_t value) {
  for (int i = 0; i < 8; ++i)
    out[i] = static_cast<unsigned char>(value >> (8 * i));
}

bool read_all(int fd, void *buffer, size_t length) {
  auto *at = static_cast<unsigned char *>(buffer);
  while (length > 0) {
    ssize_t got = read(fd, at, length);
    if (got <= 0)
      return false;
    at += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

// Reads one whole request from the host and answers it with status 0.
bool answer_one_request(int fd) {
  unsigned char head[40];
  if (!read_all(fd, head, sizeof head))
    return false;
  std::vector<unsigned char> rest(u64_at(head + 8) - sizeof head);
  if (!read_all(fd, rest.data(), rest.size()))
    return false;
  unsigned char reply[48] = {'C', 'F', 'A', '6', 'L', 'P', 'A', 'A'};
  put_u64(reply + 8, sizeof reply);  // entire length
  put_u64(reply + 16, sizeof reply); // this part's length
  put_u64(reply + 24, u64_at(head + 24));
  put_u64(reply + 32, 1); // a status, 0
  return write(fd, reply, sizeof reply) == static_cast<ssize_t>(sizeof reply);
}

TEST(AfcClient, ADeviceThatStopsReadingCostsTheRequestItsWholeBound) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  int host = ends[0];
  int device = ends[1];
  AfcClient afc(host);

  // One request answered, then a second of quiet before the next.
  bool answered = false;
  std::thread device_side([&] { answered = answer_one_request(device); });
  EXPECT_EQ(afc.make_directory("/a"), 0);
  device_side.join();
  ASSERT_TRUE(answered);
  std::this_thread::sleep_for(1s);

  // Far more than the socket buffers hold: the send stops moving. Timed
  // on the thread that makes the request, from right before it, as its
  // deadline is.
  std::vector<char> data(8u << 20, 'x');
  Seconds took{};
  std::future<int32_t> writing = std::async(std::launch::async, [&] {
    Stopwatch watch;
    int32_t status =
        afc.write_file(1, data.data(), static_cast<uint32_t>(data.size()));
    took = watch.elapsed();
    return status;
  });
  if (writing.wait_for(30s) != std::future_status::ready)
    shutdown(device, SHUT_RDWR); // so that the write ends
  EXPECT_EQ(writing.get(), kAfcLinkFailed);
  EXPECT_GE(took.count(), kIoTimeoutSeconds);
  expect_within_bound(took, Seconds(kIoTimeoutSeconds));

  Stopwatch closing;
  EXPECT_EQ(afc.close_file(1), kAfcLinkFailed);
  EXPECT_LT(closing.elapsed(), kSchedulingSlack); // at once
  close(host);
  close(device);
}

} // namespace
} // namespace lumafex::imobiledevice

// SPDX-License-Identifier: LGPL-2.1-or-later
// The AFC client against a device on a socketpair. Its bound on one
// request: a device that stops reading in the middle of a large write, or
// holds up its reply, costs the request its full bound, measured from that
// request and not from an earlier one, and the requests after it fail at
// once. Replies it must not take: another request's, one announcing more
// than the request can take, a status where file data was asked for.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "afc_client.h"
#include "io_guard.h"
#include "largest_allocation.h"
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

// What the device sends back, lengths and number as it chooses to state
// them: `header_part` after the 40-byte header, then `payload`.
struct DeviceReply {
  uint64_t operation;
  std::string header_part;
  std::string payload;
  uint64_t announced_extra = 0; // stated in this part's length, never sent
  int64_t number_offset = 0;    // added to the request's packet number
};

constexpr uint64_t kStatusReply = 1;
constexpr uint64_t kDataReply = 2;

std::string u64_bytes(uint64_t value) {
  unsigned char bytes[8];
  put_u64(bytes, value);
  return std::string(reinterpret_cast<char *>(bytes), sizeof bytes);
}

// Reads one whole request; its packet number, or 0 when none came.
uint64_t take_request(int fd) {
  unsigned char head[40];
  if (!read_all(fd, head, sizeof head))
    return 0;
  std::vector<unsigned char> rest(u64_at(head + 8) - sizeof head);
  if (!read_all(fd, rest.data(), rest.size()))
    return 0;
  return u64_at(head + 24);
}

std::string reply_packet(const DeviceReply &reply, uint64_t request_number) {
  uint64_t this_part = 40 + reply.header_part.size() + reply.announced_extra;
  return "CFA6LPAA" + u64_bytes(this_part + reply.payload.size()) +
         u64_bytes(this_part) +
         u64_bytes(request_number + reply.number_offset) +
         u64_bytes(reply.operation) + reply.header_part + reply.payload;
}

// Reads one whole request and answers it with `reply`.
bool answer_with(int fd, const DeviceReply &reply) {
  uint64_t number = take_request(fd);
  if (number == 0)
    return false;
  std::string packet = reply_packet(reply, number);
  return write(fd, packet.data(), packet.size()) ==
         static_cast<ssize_t>(packet.size());
}

// Waits until the host has ended the connection.
void wait_for_the_end(int fd) {
  char byte;
  while (read(fd, &byte, 1) > 0) {
  }
}

// A client's connection and the device's end of it, open until the test
// ends.
struct Link {
  int host = -1;
  int device = -1;
  Link() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    host = ends[0];
    device = ends[1];
  }
  ~Link() {
    close(host);
    close(device);
  }
};

// Runs `request` on a client whose device answers it with `reply`.
template <typename Request>
int32_t answered(const DeviceReply &reply, Request request) {
  Link link;
  AfcClient afc(link.host);
  std::thread device_side([&] { answer_with(link.device, reply); });
  int32_t status = request(afc);
  device_side.join();
  return status;
}

// A reply numbered for another request is not taken as this one's answer.
TEST(AfcClient, RefusesAReplyWithAnotherRequestsNumber) {
  EXPECT_NE(answered({kStatusReply, u64_bytes(0), "", 0, 1},
                     [](AfcClient &afc) { return afc.make_directory("/a"); }),
            0);
  uint32_t delivered = 99;
  char buffer[16];
  EXPECT_NE(answered({kDataReply, "", "abc", 0, 1},
                     [&](AfcClient &afc) {
                       return afc.read_file(1, buffer, sizeof buffer,
                                            &delivered);
                     }),
            0);
  EXPECT_EQ(delivered, 0u);
}

// A status where file data was asked for is the read's result, wherever
// in the reply the device puts it; no byte of it is file data.
TEST(AfcClient, AReadAnsweredWithAStatusGivesThatStatusAndNoData) {
  const DeviceReply replies[] = {
      {kStatusReply, u64_bytes(kAfcInvalidArgument), ""},
      {kStatusReply, "", u64_bytes(kAfcInvalidArgument)},
  };
  for (const DeviceReply &reply : replies) {
    SCOPED_TRACE(reply.header_part.empty() ? "status after the header part"
                                           : "status in the header part");
    uint32_t delivered = 99;
    char buffer[4096];
    EXPECT_EQ(answered(reply,
                       [&](AfcClient &afc) {
                         return afc.read_file(1, buffer, sizeof buffer,
                                              &delivered);
                       }),
              kAfcInvalidArgument);
    EXPECT_EQ(delivered, 0u);
  }
}

// The device says "not empty" with its unknown error, 1; hosts are told 33.
TEST(AfcClient, RemovingTellsANonEmptyDirectoryApart) {
  const std::pair<uint64_t, int32_t> cases[] = {
      {0, 0}, {1, kAfcDirectoryNotEmpty}, {8, 8}};
  for (const auto &c : cases) {
    SCOPED_TRACE("the device answers " + std::to_string(c.first));
    EXPECT_EQ(answered({kStatusReply, u64_bytes(c.first), ""},
                       [](AfcClient &afc) { return afc.remove_path("/d"); }),
              c.second);
  }
}

// A reply that announces 64 MiB more than it sends fails at once, far
// inside the request's bound, and what it announces is never allocated.
TEST(AfcClient, AReplyAnnouncingFarMoreThanARequestTakesFailsAtOnce) {
  constexpr uint64_t kExtra = 64u << 20;
  struct Case {
    const char *request;
    std::function<int32_t(AfcClient &)> call;
  };
  char buffer[65536];
  uint32_t delivered = 0;
  AfcTexts names;
  const Case cases[] = {
      {"make_directory",
       [](AfcClient &afc) { return afc.make_directory("/a"); }},
      {"read_file",
       [&](AfcClient &afc) {
         return afc.read_file(1, buffer, sizeof buffer, &delivered);
       }},
      {"read_directory",
       [&](AfcClient &afc) { return afc.read_directory("/", &names); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    lumafex_test::LargestAllocation allocations;
    Stopwatch watch;
    EXPECT_EQ(answered({kDataReply, u64_bytes(0), "", kExtra}, c.call),
              kAfcLinkFailed);
    EXPECT_LT(watch.elapsed(), kSchedulingSlack); // at once
    if (lumafex_test::LargestAllocation::available()) {
      EXPECT_LT(allocations.bytes(), kExtra);
    }
  }
}

// How a device holds up a reply it has been asked for.
struct StalledReplyCase {
  const char *name;
  std::function<void(int device)> device;
};

void PrintTo(const StalledReplyCase &c, std::ostream *out) { *out << c.name; }

class AStalledReply : public testing::TestWithParam<StalledReplyCase> {};

// The bound is on the whole request, reply included, however the reply
// stalls: a device that sends a byte now and then cannot stretch it.
TEST_P(AStalledReply, CostsTheRequestItsWholeBoundAndTheNextNothing) {
  Link link;
  AfcClient afc(link.host);
  std::thread device_side([&] { GetParam().device(link.device); });
  Stopwatch watch;
  EXPECT_EQ(afc.make_directory("/a"), kAfcLinkFailed);
  Seconds took = watch.elapsed();
  EXPECT_GE(took.count(), kIoTimeoutSeconds);
  expect_within_bound(took, Seconds(kIoTimeoutSeconds));

  Stopwatch next;
  EXPECT_EQ(afc.make_directory("/b"), kAfcLinkFailed);
  EXPECT_LT(next.elapsed(), kSchedulingSlack); // at once
  device_side.join();
}

const std::string kStatusZero =
    reply_packet({kStatusReply, u64_bytes(0), ""}, 1);

INSTANTIATE_TEST_SUITE_P(
    Devices, AStalledReply,
    testing::Values(
        StalledReplyCase{"Silent",
                         [](int device) {
                           take_request(device);
                           wait_for_the_end(device);
                         }},
        StalledReplyCase{"StopsMidReply",
                         [](int device) {
                           take_request(device);
                           ASSERT_EQ(write(device, kStatusZero.data(), 20), 20);
                           wait_for_the_end(device);
                         }},
        // Four pieces 4 s apart: the header whole after 4 s, the rest after
        // 8 s more; no single wait is long, the whole reply is.
        StalledReplyCase{"ComesInPieces",
                         [](int device) {
                           take_request(device);
                           const size_t ends[] = {20, 40, 44, 48};
                           size_t sent = 0;
                           for (size_t end : ends) {
                             if (sent > 0) {
                               pollfd ended{device, POLLIN, 0};
                               if (poll(&ended, 1, 4000) != 0)
                                 return; // the host gave up
                             }
                             if (send(device, kStatusZero.data() + sent,
                                      end - sent, MSG_NOSIGNAL) !=
                                 static_cast<ssize_t>(end - sent))
                               return;
                             sent = end;
                           }
                         }}),
    [](const testing::TestParamInfo<StalledReplyCase> &info) {
      return std::string(info.param.name);
    });

} // namespace
} // namespace lumafex::imobiledevice

// SPDX-License-Identifier: LGPL-2.1-or-later
// The phone-like link of the virtual device: its schedule, checked in
// virtual time so that nothing depends on how busy the machine is, and the
// relay that applies it, checked only for what cannot come out of a busy
// machine differently (bytes intact, ends passed on, nothing early).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "link/link_relay.h"
#include "link/link_timing.h"
#include "net/socket_io.h"
#include "net/unique_fd.h"
#include "options.h"

namespace lumafex_vdevice {
namespace {

using Clock = LinkDirection::Clock;
using std::chrono::microseconds;

constexpr std::int64_t kLatencyUs = 250;
constexpr std::int64_t kCostUs = 200;
constexpr std::size_t kRequestBytes = 48;
constexpr std::size_t kReplyBytes = 4096;

// The time `requests` requests take on the usb2 link, sent `in_flight` at
// a time (each batch once the one before is answered), with a device that
// works on them one after another.
Clock::duration round_trips(int requests, int in_flight) {
  const LinkTiming usb2 = *link_profile("usb2");
  LinkDirection to_device(usb2.latency_us, usb2.to_device_bytes_per_second);
  LinkDirection from_device(usb2.latency_us, usb2.from_device_bytes_per_second);
  const Clock::time_point start{};
  Clock::time_point now = start;
  Clock::time_point device_free = start;
  for (int sent = 0; sent < requests; sent += in_flight) {
    Clock::time_point last_answer = now;
    for (int i = sent; i < sent + in_flight && i < requests; ++i) {
      Clock::time_point at_device = to_device.delivery(now, kRequestBytes);
      Clock::time_point begun = std::max(at_device, device_free);
      device_free = begun + microseconds(usb2.request_cost_us);
      last_answer = from_device.delivery(device_free, kReplyBytes);
    }
    now = last_answer;
  }
  return now - start;
}

TEST(LinkSchedule, RequestsInFlightPayTheLatencyOnceASerialClientEveryTime) {
  const auto serial = round_trips(8, 1);
  const auto pipelined = round_trips(8, 8);
  const auto round_trip_latency = microseconds(2 * kLatencyUs);
  // Serial: every request pays both latencies and the device's cost.
  EXPECT_GE(serial, 8 * (round_trip_latency + microseconds(kCostUs)));
  // In flight: the device's cost is paid for each (it works in order), the
  // latency once, and the wire time of the replies overlaps the work.
  EXPECT_GE(pipelined, round_trip_latency + 8 * microseconds(kCostUs));
  EXPECT_LT(pipelined, round_trip_latency + 8 * microseconds(kCostUs) +
                           microseconds(kReplyBytes * 1000000 / 32000000 + 20));
}

TEST(LinkSchedule, TheCapHoldsWithinFivePercentAndAnIdleLinkOnlyDelays) {
  const LinkTiming usb2 = *link_profile("usb2");
  struct Case {
    std::int64_t rate;
  } cases[] = {{usb2.from_device_bytes_per_second},
               {usb2.to_device_bytes_per_second}};
  for (const Case &c : cases) {
    LinkDirection link(usb2.latency_us, c.rate);
    const Clock::time_point start{};
    const std::size_t chunk = 64u << 10;
    const int chunks = 160; // 10 MiB offered all at once
    Clock::time_point last{};
    for (int i = 0; i < chunks; ++i)
      last = link.delivery(start, chunk);
    const double seconds =
        std::chrono::duration<double>(last - start - microseconds(kLatencyUs))
            .count();
    const double rate = chunk * chunks / seconds;
    EXPECT_NEAR(rate, static_cast<double>(c.rate), 0.05 * c.rate);

    // Offered slower than the cap, a chunk waits for nothing but the
    // latency and its own time on the wire.
    LinkDirection idle(usb2.latency_us, c.rate);
    const auto wire = microseconds(1000 * 1000000 / c.rate);
    for (int i = 0; i < 4; ++i) {
      Clock::time_point offered = start + i * std::chrono::milliseconds(10);
      Clock::time_point delivered = idle.delivery(offered, 1000);
      EXPECT_GE(delivered - offered, microseconds(kLatencyUs) + wire);
      EXPECT_LE(delivered - offered,
                microseconds(kLatencyUs) + wire + microseconds(1));
    }
  }
}

TEST(LinkOptions, TheProfileAndItsPartsEachOverWhatCameBefore) {
  struct Case {
    std::vector<std::string> arguments;
    LinkTiming expected;
    const char *error;
  } cases[] = {
      {{}, {0, 0, 0, 0}, nullptr},
      {{"--link", "usb2"}, {250, 200, 32000000, 22000000}, nullptr},
      {{"--link", "usb2", "--link-latency-us", "1000", "--device-cost-us", "0"},
       {1000, 0, 32000000, 22000000},
       nullptr},
      {{"--link-to-device-bps", "5000"}, {0, 0, 0, 5000}, nullptr},
      {{"--link", "usb3"}, {}, "--link expects one of usb2, none, not 'usb3'"},
      {{"--link-latency-us", "-5"},
       {},
       "--link-latency-us expects a whole number, not '-5'"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> arguments = {"--socket", "/tmp/s", "--afc-root",
                                          "/tmp"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ParsedOptions parsed = parse_options(arguments);
    if (c.error != nullptr) {
      EXPECT_EQ(parsed.error, c.error);
      continue;
    }
    ASSERT_EQ(parsed.outcome, ParsedOptions::Outcome::run) << parsed.error;
    const LinkTiming &link = parsed.options.link;
    EXPECT_EQ(link.latency_us, c.expected.latency_us);
    EXPECT_EQ(link.request_cost_us, c.expected.request_cost_us);
    EXPECT_EQ(link.from_device_bytes_per_second,
              c.expected.from_device_bytes_per_second);
    EXPECT_EQ(link.to_device_bytes_per_second,
              c.expected.to_device_bytes_per_second);
  }
}

// A host connection served through the relay by a service that echoes
// what it reads, on a thread of its own.
class EchoThroughLink {
public:
  explicit EchoThroughLink(const LinkTiming &timing) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    host_.reset(ends[0]);
    device_side_.reset(ends[1]);
    server_ = std::thread([this, timing] {
      serve_through_link(device_side_.get(), timing, [this](int fd) {
        char buffer[65536];
        for (;;) {
          ssize_t got = ::read(fd, buffer, sizeof buffer);
          if (got <= 0)
            break;
          echoed_ += static_cast<std::size_t>(got);
          if (write_all(fd, buffer, static_cast<std::size_t>(got)) !=
              IoResult::ok)
            break;
        }
      });
    });
  }
  ~EchoThroughLink() {
    ::shutdown(host_.get(), SHUT_RDWR);
    server_.join();
  }
  int host() const { return host_.get(); }
  std::size_t echoed() const { return echoed_; }

private:
  UniqueFd host_;
  UniqueFd device_side_;
  std::size_t echoed_ = 0;
  std::thread server_;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(LinkRelay, CarriesBytesIntactAndNeverEarlierThanTheLink) {
  LinkTiming timing;
  timing.latency_us = 20000;
  timing.from_device_bytes_per_second = 8'000'000;
  timing.to_device_bytes_per_second = 8'000'000;
  EchoThroughLink echo(timing);

  // Serial round trips: each pays the latency both ways, at the least.
  Clock::time_point start = Clock::now();
  for (int i = 0; i < 4; ++i) {
    char byte = static_cast<char>('a' + i), back = 0;
    ASSERT_EQ(write_all(echo.host(), &byte, 1), IoResult::ok);
    ASSERT_EQ(read_exact(echo.host(), &back, 1), IoResult::ok);
    EXPECT_EQ(back, byte);
  }
  EXPECT_GE(seconds_since(start), 4 * 2 * 0.020);

  // Bulk: the bytes come back whole and in order, no faster than the cap.
  std::vector<char> sent(2u << 20), received(sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<char>(i * 7 + i / 4096);
  start = Clock::now();
  std::thread writer([&] {
    EXPECT_EQ(write_all(echo.host(), sent.data(), sent.size()), IoResult::ok);
  });
  ASSERT_EQ(read_exact(echo.host(), received.data(), received.size()),
            IoResult::ok);
  writer.join();
  const double elapsed = seconds_since(start);
  EXPECT_TRUE(sent == received);
  EXPECT_LE(sent.size() / elapsed, 1.05 * 8'000'000);
}

TEST(LinkRelay, EachSideEndingReachesTheOther) {
  LinkTiming timing;
  timing.latency_us = 1000;
  // The host closes its sending side: the service sees the end, ends, and
  // what it sent before still reaches the host, followed by the end.
  EchoThroughLink echo(timing);
  ASSERT_EQ(write_all(echo.host(), "last", 4), IoResult::ok);
  ASSERT_EQ(::shutdown(echo.host(), SHUT_WR), 0);
  char back[4];
  ASSERT_EQ(read_exact(echo.host(), back, sizeof back), IoResult::ok);
  EXPECT_EQ(std::string(back, 4), "last");
  char more;
  EXPECT_EQ(::read(echo.host(), &more, 1), 0);
}

} // namespace
} // namespace lumafex_vdevice

// SPDX-License-Identifier: LGPL-2.1-or-later
// The phone's side of the mux protocol below the bus: how transfers map
// onto the host's requests (ZLPs included), and what the device side does
// with the host's packets, good and bad, as a host on the other end of the
// bulk pipes sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "usb/bulk_transfers.h"
#include "usb/mux_device_side.h"
#include "usb/mux_wire.h"
#include "usb/phone_usb_device.h"

namespace lumafex_vdevice::usb {
namespace {

using Bytes = std::vector<uint8_t>;

// What a service reads: `size` bytes, or fewer if its socket closes
// first; never waits more than 30 s for any of them.
Bytes read_service(int fd, std::size_t size) {
  Bytes got;
  char chunk[65536];
  while (got.size() < size) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 30000) != 1) {
      ADD_FAILURE() << "the service got nothing for 30 s";
      break;
    }
    ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, size - got.size()));
    if (n <= 0)
      break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

// Whether the service's socket closes (within 30 s), whatever it still
// gets before.
bool service_closes(int fd) {
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 30000) != 1)
      return false;
    char sink[65536];
    ssize_t n = ::read(fd, sink, sizeof sink);
    if (n <= 0)
      return n == 0;
  }
}

TEST(OutTransferAssembler, EndsATransferAtAShortPacketOrAZlp) {
  struct Case {
    const char *name;
    std::vector<std::size_t> requests; // the host's OUT requests, in bytes
    std::vector<std::size_t> transfers; // what the device takes as transfers
  };
  const Case cases[] = {
      {"short transfers", {100, 700, 49151}, {100, 700, 49151}},
      {"a multiple of 512 waits for its ZLP", {49152, 0}, {49152}},
      {"a ZLP with nothing before it is nothing", {0, 0, 20}, {20}},
      {"without its ZLP it runs into the next one", {1024, 20}, {1044}},
      {"longer than the device takes: dropped whole", {65536, 65536, 10, 30},
       {30}},
  };
  for (const Case &row : cases) {
    OutTransferAssembler assembler(kMaxMuxPacket);
    std::vector<std::size_t> got;
    for (std::size_t size : row.requests) {
      Bytes data(size, 0x5a);
      if (auto transfer = assembler.add(data.data(), data.size()))
        got.push_back(transfer->size());
    }
    EXPECT_EQ(got, row.transfers) << row.name;
  }
}

TEST(InTransferQueue, FillsRequestsAsTheWireWould) {
  struct Case {
    std::size_t transfer;
    std::size_t room;
    std::vector<std::size_t> fills; // each request's length, 0 for a ZLP
  };
  const Case cases[] = {
      {100, 16384, {100}},
      {512, 16384, {512}}, // its ZLP ends the same request
      {16384, 16384, {16384, 0}}, // the request is full: the ZLP is a request
      {16385, 16384, {16384, 1}},
      {40000, 16384, {16384, 16384, 7232}},
      {65536, 16384, {16384, 16384, 16384, 16384, 0}},
      {1000, 700, {512, 488}}, // whole packets while they fit
  };
  for (const Case &row : cases) {
    InTransferQueue queue;
    queue.push(Bytes(row.transfer, 1));
    queue.push(Bytes(3, 2)); // the next transfer never shares a request
    std::vector<std::size_t> fills;
    Bytes buffer(row.room);
    for (;;) {
      auto filled = queue.fill(buffer.data(), buffer.size());
      ASSERT_TRUE(filled.has_value());
      if (*filled > 0 && buffer[0] == 2)
        break;
      fills.push_back(*filled);
    }
    EXPECT_EQ(fills, row.fills) << row.transfer << " bytes into " << row.room;
    EXPECT_FALSE(queue.fill(buffer.data(), buffer.size()).has_value());
    EXPECT_EQ(queue.queued_bytes(), 0u);
  }
}

TEST(PhoneUsbDevice, PresentsItselfAsAPhoneInItsFirstMode) {
  EXPECT_EQ(normal_mode_product_id("iPhone9,1"), 0x12a8);
  EXPECT_EQ(normal_mode_product_id("iPhone3,1"), 0x1297);
  EXPECT_EQ(normal_mode_product_id("iPad8,1"), 0x12ab);
  EXPECT_EQ(usb_serial_of_udid("00008030-001A2B3C4D5E6F70"),
            "00008030001A2B3C4D5E6F70");
  EXPECT_EQ(usb_serial_of_udid("d1ce0f5e2b6a4c3f9e8d7c6b5a49382716051234"),
            "d1ce0f5e2b6a4c3f9e8d7c6b5a49382716051234");

  PhoneUsbDevice phone({"00008030-001A2B3C4D5E6F70", "iPhone12,1"},
                       [](uint16_t) { return std::nullopt; });
  const Bytes &descriptors = phone.description().descriptors;
  ASSERT_GE(descriptors.size(), 18u);
  EXPECT_EQ(descriptors[8] | (descriptors[9] << 8), 0x05ac);
  EXPECT_EQ(descriptors[17], 4) << "four configurations";
  EXPECT_EQ(phone.description().active_configuration, kPtpConfiguration);
  EXPECT_EQ(phone.description().serial, "00008030001A2B3C4D5E6F70");

  // The mux endpoints answer only in a configuration that has them.
  EXPECT_FALSE(phone.bulk_out(kMuxOutEndpoint, Bytes(20, 0)));
  SetupPacket set;
  set.request = 9; // SET_CONFIGURATION
  set.value = kMuxEthernetConfiguration;
  EXPECT_FALSE(phone.control(set, {}).stall);
  EXPECT_EQ(phone.configuration(), kMuxEthernetConfiguration);
  EXPECT_TRUE(phone.bulk_out(kMuxOutEndpoint, Bytes(20, 0)));
  set.value = 9;
  EXPECT_TRUE(phone.control(set, {}).stall) << "no configuration 9";

  SetupPacket get_configuration;
  get_configuration.request_type = 0x80;
  get_configuration.request = 6;
  get_configuration.value = 0x0200 | 3; // configuration index 3: value 4
  get_configuration.length = 255;
  ControlResult fourth = phone.control(get_configuration, {});
  ASSERT_FALSE(fourth.stall);
  ASSERT_GT(fourth.data.size(), 5u);
  EXPECT_EQ(fourth.data[5], kMuxEthernetConfiguration);
  phone.unplugged();
}

// A host on the other end of the phone's bulk pipes, with the phone's
// services on socket pairs of their own.
class MuxHost : public ::testing::Test {
protected:
  static constexpr uint16_t kServedPort = 62078;
  static constexpr uint16_t kHostPort = 7;

  void SetUp() override { make_phone(LinkTiming{}); }

  void make_phone(const LinkTiming &link) {
    if (phone_)
      phone_->stop();
    phone_ = std::make_unique<MuxDeviceSide>(
        [this](uint16_t port) -> std::optional<UniqueFd> {
          if (port != kServedPort)
            return std::nullopt;
          int ends[2];
          if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return std::nullopt;
          if (small_buffers_) {
            int size = 4096;
            ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
          }
          std::lock_guard<std::mutex> lock(mutex_);
          services_.emplace_back(ends[1]);
          changed_.notify_all();
          return UniqueFd(ends[0]);
        },
        [this] {
          std::lock_guard<std::mutex> lock(mutex_);
          changed_.notify_all();
        },
        link);
  }

  void TearDown() override { phone_->stop(); }

  void send(const Bytes &packet) { phone_->host_transfer(packet); }

  void agree_version() {
    send(encode_version({2, 0}));
    MuxPacket reply = next_packet(kMuxHeaderSizeV1);
    ASSERT_EQ(reply.protocol, MuxProtocol::version);
    auto version = parse_version(reply);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 2u);
    const uint8_t setup = 0x07;
    send(encode_mux(MuxProtocol::setup, &setup, 1, {0, 0xffff},
                    kMuxHeaderSizeV2));
  }

  Bytes host_segment(uint16_t host_port, uint16_t phone_port, uint32_t seq,
                     uint32_t ack, uint8_t flags, const Bytes &data = {},
                     uint32_t window = 131072) {
    TcpSegment segment;
    segment.source_port = host_port;
    segment.destination_port = phone_port;
    segment.seq = seq;
    segment.ack = ack;
    segment.flags = flags;
    segment.window = window;
    segment.data = data.data();
    segment.data_size = data.size();
    return encode_tcp(segment, {host_counter_++, 0}, kMuxHeaderSizeV2);
  }

  // The phone's next packet, as the host reads it (with generous room).
  MuxPacket next_packet(std::size_t header_size = kMuxHeaderSizeV2) {
    Bytes buffer(2 * kMaxMuxPacket);
    std::unique_lock<std::mutex> lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      lock.unlock();
      auto filled = phone_->fill_in_request(buffer.data(), buffer.size());
      lock.lock();
      if (filled) {
        buffer.resize(*filled);
        last_ = std::move(buffer);
        std::string why;
        auto packet =
            parse_mux_packet(last_.data(), last_.size(), header_size, &why);
        EXPECT_TRUE(packet) << why;
        return packet ? *packet : MuxPacket{};
      }
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        ADD_FAILURE() << "the phone sent nothing";
        return MuxPacket{};
      }
    }
  }

  TcpSegment next_segment() {
    MuxPacket packet = next_packet();
    EXPECT_EQ(packet.protocol, MuxProtocol::tcp);
    auto segment = parse_tcp(packet);
    EXPECT_TRUE(segment);
    return segment ? *segment : TcpSegment{};
  }

  UniqueFd take_service() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30),
                      [this] { return !services_.empty(); });
    if (services_.empty())
      return UniqueFd();
    UniqueFd service = std::move(services_.front());
    services_.pop_front();
    return service;
  }

  // Opens a connection as the daemon does: SYN, the phone's SYN|ACK, and
  // the ACK of it.
  UniqueFd open_connection(uint16_t host_port = kHostPort) {
    send(host_segment(host_port, kServedPort, 0, 0, tcp_flags::syn));
    TcpSegment answer = next_segment();
    EXPECT_EQ(answer.flags, tcp_flags::syn | tcp_flags::ack);
    EXPECT_EQ(answer.seq, 0u);
    EXPECT_EQ(answer.ack, 1u);
    EXPECT_EQ(answer.window, kPhoneWindow);
    send(host_segment(host_port, kServedPort, 1, 1, tcp_flags::ack));
    return take_service();
  }

  // A packet whose answer (a refused port's RST) says the phone has dealt
  // with everything sent before it.
  void expect_only_the_probe_answered() {
    send(host_segment(9, 1, 0, 0, tcp_flags::syn));
    TcpSegment answer = next_segment();
    EXPECT_EQ(answer.flags, tcp_flags::rst) << "something came before the probe's answer";
    EXPECT_EQ(answer.destination_port, 9);
  }

  // The next packets up to a RST: the phone resets the connection, and
  // its service sees its socket close.
  void expect_reset(const UniqueFd &service, const char *why) {
    TcpSegment answer = next_segment();
    while (answer.flags == tcp_flags::ack && answer.data_size == 0)
      answer = next_segment(); // acknowledgements of what came before
    EXPECT_EQ(answer.flags, tcp_flags::rst) << why;
    EXPECT_TRUE(service_closes(service.get())) << why;
    expect_only_the_probe_answered();
    EXPECT_EQ(phone_->connection_count(), 0u) << why;
  }

  std::unique_ptr<MuxDeviceSide> phone_;
  bool small_buffers_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<UniqueFd> services_;
  Bytes last_;
  uint16_t host_counter_ = 1;
};

TEST_F(MuxHost, AgreesOnTheVersionAndRefusesPortsNobodyServes) {
  // Before the version packet the phone says nothing.
  send(host_segment(kHostPort, kServedPort, 0, 0, tcp_flags::syn));
  agree_version();
  send(host_segment(3, 1234, 41, 0, tcp_flags::syn));
  TcpSegment refused = next_segment();
  EXPECT_EQ(refused.flags, tcp_flags::rst);
  EXPECT_EQ(refused.source_port, 1234);
  EXPECT_EQ(refused.destination_port, 3);
  EXPECT_EQ(refused.ack, 42u);
  // A packet for a connection it does not know is reset, a RST ignored.
  send(host_segment(4, kServedPort, 5, 0, tcp_flags::ack, {1, 2, 3}));
  EXPECT_EQ(next_segment().flags, tcp_flags::rst);
  send(host_segment(5, kServedPort, 5, 0, tcp_flags::rst));
  expect_only_the_probe_answered();
  EXPECT_EQ(phone_->connection_count(), 0u);
}

TEST_F(MuxHost, CarriesDataBothWaysAndAcknowledgesWhatTheServiceTook) {
  agree_version();
  UniqueFd service = open_connection();
  ASSERT_TRUE(service.valid());

  Bytes request(40000, 0xab);
  send(host_segment(kHostPort, kServedPort, 1, 1, tcp_flags::ack, request));
  EXPECT_EQ(read_service(service.get(), request.size()), request);
  TcpSegment ack = next_segment();
  EXPECT_EQ(ack.flags, tcp_flags::ack);
  EXPECT_EQ(ack.ack, 1u + request.size());

  Bytes answer(70000);
  for (std::size_t i = 0; i < answer.size(); ++i)
    answer[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(::send(service.get(), answer.data(), answer.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(answer.size()));
  Bytes received;
  uint32_t expected_seq = 1;
  int packets = 0;
  while (received.size() < answer.size()) {
    TcpSegment data = next_segment();
    ASSERT_EQ(data.flags, tcp_flags::ack);
    EXPECT_EQ(data.seq, expected_seq);
    // As a phone sends: packets of 32764 bytes at most, headers included,
    // though the host would take 64 KiB ones.
    EXPECT_LE(data.data_size, 32764u - 16u - 20u);
    received.insert(received.end(), data.data, data.data + data.data_size);
    expected_seq += static_cast<uint32_t>(data.data_size);
    ++packets;
  }
  EXPECT_EQ(received, answer);
  EXPECT_GE(packets, 3);

  // The service closes: the phone ends the connection with RST.
  service.reset();
  TcpSegment end = next_segment();
  EXPECT_EQ(end.flags, tcp_flags::rst);
  EXPECT_EQ(end.seq, expected_seq);
}

TEST_F(MuxHost, SendsNoMoreThanTheHostsWindow) {
  agree_version();
  UniqueFd service = open_connection();
  ASSERT_TRUE(service.valid());
  // A service with more to say than the window lets through; it stops
  // when its socket is shut down, however the test ends.
  struct Writer {
    int fd;
    Bytes lots = Bytes(300000, 0x11);
    std::thread thread{[this] {
      std::size_t sent = 0;
      while (sent < lots.size()) {
        ssize_t n = ::send(fd, lots.data() + sent, lots.size() - sent,
                           MSG_NOSIGNAL);
        if (n <= 0)
          return;
        sent += static_cast<std::size_t>(n);
      }
    }};
    ~Writer() {
      ::shutdown(fd, SHUT_RDWR);
      thread.join();
    }
  } writer{service.get()};
  // The data packets up to `total` bytes, then two probes: whatever the
  // phone would send beyond the window by then would come before the
  // second one's answer.
  auto expect_exactly = [this](std::size_t total) {
    std::size_t received = 0;
    while (received < total) {
      TcpSegment data = next_segment();
      ASSERT_EQ(data.flags, tcp_flags::ack);
      received += data.data_size;
    }
    EXPECT_EQ(received, total);
    expect_only_the_probe_answered();
    expect_only_the_probe_answered();
  };
  expect_exactly(131072); // the window the host offered
  // The host takes 65536 bytes: that many more may come.
  send(host_segment(kHostPort, kServedPort, 1, 1 + 65536, tcp_flags::ack));
  expect_exactly(65536);
}

TEST_F(MuxHost, DropsWhatIsNoPacketAndResetsABrokenStream) {
  agree_version();
  UniqueFd service = open_connection();
  ASSERT_TRUE(service.valid());

  // Not packets of the protocol: dropped, the connection goes on.
  Bytes good = host_segment(kHostPort, kServedPort, 1, 1, tcp_flags::ack, {9});
  Bytes wrong_length = good;
  wrong_length[7] ^= 1;
  Bytes wrong_magic = good;
  wrong_magic[8] = 0;
  Bytes no_tcp_header(good.begin(), good.begin() + 20);
  no_tcp_header[7] = 20;
  Bytes unknown_protocol = good;
  unknown_protocol[3] = 9;
  for (const Bytes &bad : {wrong_length, wrong_magic, no_tcp_header,
                           unknown_protocol, Bytes{}, Bytes(3, 0xff)})
    send(bad);
  expect_only_the_probe_answered();
  EXPECT_EQ(phone_->connection_count(), 1u);

  struct Case {
    const char *name;
    uint32_t seq;
    uint32_t ack;
    uint8_t flags;
    std::size_t size;
  };
  const Case broken[] = {
      {"data out of sequence", 5, 1, tcp_flags::ack, 10},
      {"a FIN, which a phone does not take", 1, 1,
       tcp_flags::fin | tcp_flags::ack, 0},
      {"an acknowledgement of bytes never sent", 1, 500, tcp_flags::ack, 0},
  };
  for (const Case &row : broken) {
    service = open_connection(kHostPort);
    ASSERT_TRUE(service.valid()) << row.name;
    send(host_segment(kHostPort, kServedPort, row.seq, row.ack, row.flags,
                      Bytes(row.size, 1)));
    expect_reset(service, row.name);
  }

  // A host that goes on sending what the phone has not acknowledged, past
  // its window, while the service takes nothing (its socket holds little).
  small_buffers_ = true;
  service = open_connection(kHostPort);
  ASSERT_TRUE(service.valid());
  const std::size_t piece = kMaxMuxPacket - kMuxHeaderSizeV2 - kTcpHeaderSize;
  uint32_t seq = 1;
  for (int i = 0; i < 3; ++i) {
    send(host_segment(kHostPort, kServedPort, seq, 1, tcp_flags::ack,
                      Bytes(piece, 2)));
    seq += static_cast<uint32_t>(piece);
  }
  expect_reset(service, "data beyond the window");
}

TEST_F(MuxHost, ALinksPaceHoldsEveryTransferEachWay) {
  LinkTiming link;
  link.latency_us = 20000;
  link.from_device_bytes_per_second = 1 << 20;
  link.to_device_bytes_per_second = 1 << 20;
  make_phone(link);
  using Clock = std::chrono::steady_clock;
  Clock::time_point sent = Clock::now();
  send(encode_version({2, 0}));
  MuxPacket reply = next_packet(kMuxHeaderSizeV1);
  EXPECT_EQ(reply.protocol, MuxProtocol::version);
  // There and back: the latency twice, and 20 bytes each way at 1 MiB/s.
  EXPECT_GE(Clock::now() - sent, std::chrono::microseconds(2 * 20000 + 2 * 19));

  // 64 KiB from the service take a 64th of a second on the cable.
  const uint8_t setup = 0x07;
  send(encode_mux(MuxProtocol::setup, &setup, 1, {0, 0xffff}, kMuxHeaderSizeV2));
  UniqueFd service = open_connection();
  ASSERT_TRUE(service.valid());
  Bytes data(65536, 3);
  sent = Clock::now();
  ASSERT_EQ(::send(service.get(), data.data(), data.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(data.size()));
  std::size_t received = 0;
  while (received < data.size()) {
    TcpSegment segment = next_segment();
    ASSERT_EQ(segment.flags, tcp_flags::ack);
    received += segment.data_size;
  }
  EXPECT_GE(Clock::now() - sent, std::chrono::microseconds(20000 + 62500));
}

TEST_F(MuxHost, AHostThatStartsOverEndsEveryConnection) {
  agree_version();
  UniqueFd first = open_connection(10);
  UniqueFd second = open_connection(11);
  ASSERT_TRUE(first.valid() && second.valid());
  expect_only_the_probe_answered();
  EXPECT_EQ(phone_->connection_count(), 2u);
  agree_version(); // a new daemon on the same cable
  EXPECT_TRUE(service_closes(first.get()));
  EXPECT_TRUE(service_closes(second.get()));
  expect_only_the_probe_answered();
  EXPECT_EQ(phone_->connection_count(), 0u);
  UniqueFd again = open_connection(10);
  EXPECT_TRUE(again.valid());
}

} // namespace
} // namespace lumafex_vdevice::usb

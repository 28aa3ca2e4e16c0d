// SPDX-License-Identifier: LGPL-2.1-or-later
// The bus's end of the hosts' URB connections, as a host preload talks
// to it: URBs submitted, done in order as the device lets them, discarded,
// and ended when the device leaves the bus.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "net/unique_fd.h"
#include "usb/host_urbs.h"
#include "usb/urb_channel.h"

namespace lumafex_vdevice::usb {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kIn = 0x85;
constexpr uint8_t kOut = 0x04;
constexpr char kDevnode[] = "/dev/bus/usb/001/002";

// A device with IN data queued by the test and OUT data it records; it
// takes OUT transfers only while `taking`.
class RecordingFunction final : public UsbFunction {
public:
  ControlResult control(const SetupPacket &, const Bytes &) override {
    return ControlResult::refused();
  }
  bool bulk_out(uint8_t, const Bytes &data) override {
    std::lock_guard<std::mutex> lock(mutex);
    taken.push_back(data);
    return true;
  }
  bool out_ready(uint8_t) override {
    std::lock_guard<std::mutex> lock(mutex);
    return taking;
  }
  void set_taking(bool value) {
    std::lock_guard<std::mutex> lock(mutex);
    taking = value;
  }
  void queue(Bytes data) {
    std::lock_guard<std::mutex> lock(mutex);
    to_send.push_back(std::move(data));
  }
  std::optional<std::size_t> bulk_in(uint8_t, uint8_t *buffer,
                                     std::size_t room) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (to_send.empty())
      return std::nullopt;
    Bytes front = to_send.front();
    to_send.pop_front();
    std::size_t size = std::min(room, front.size());
    std::memcpy(buffer, front.data(), size);
    return size;
  }

  std::mutex mutex;
  std::deque<Bytes> to_send;
  std::vector<Bytes> taken;
  bool taking = true;
};

struct Done {
  uint32_t kind = 0;
  uint64_t id = 0;
  int32_t status = 0;
  uint32_t length = 0;
  Bytes data;
};

class UrbChannelTest : public ::testing::Test {
protected:
  void SetUp() override {
    name_ = "lumafex-urb-channel-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    channel_ = std::make_unique<UrbChannel>(
        name_,
        [this](const std::string &devnode) -> std::shared_ptr<UsbFunction> {
          std::lock_guard<std::mutex> lock(mutex_);
          return devnode == kDevnode && plugged_ ? function_ : nullptr;
        },
        std::make_shared<HostBells>(), device_calls_);
    host_ = UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name_.data(), name_.size());
    socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                            1 + name_.size());
    ASSERT_EQ(::connect(host_.get(), reinterpret_cast<sockaddr *>(&address),
                        size),
              0);
    std::string hello = std::string(kDevnode) + '\0' + "no-bell";
    send(LUMAFEX_URBS_HELLO, 0, 0, 0,
         Bytes(hello.begin(), hello.end()));
  }

  void send(uint32_t kind, uint64_t id, uint8_t endpoint, uint32_t length,
            const Bytes &data = {}) {
    lumafex_urb_message header{};
    header.kind = kind;
    header.id = id;
    header.endpoint = endpoint;
    header.length = length;
    header.type = 3; // bulk
    Bytes message(sizeof header + data.size());
    std::memcpy(message.data(), &header, sizeof header);
    std::copy(data.begin(), data.end(), message.begin() + sizeof header);
    ASSERT_EQ(::send(host_.get(), message.data(), message.size(), 0),
              static_cast<ssize_t>(message.size()));
  }

  // The bus's next message; what must come is waited for, but a failing
  // test ends in 10 s.
  std::optional<Done> next(int timeout_ms = 10000) {
    pollfd readable{host_.get(), POLLIN, 0};
    if (::poll(&readable, 1, timeout_ms) != 1)
      return std::nullopt;
    Bytes message(sizeof(lumafex_urb_message) + LUMAFEX_URBS_MAX_LENGTH);
    ssize_t got = ::recv(host_.get(), message.data(), message.size(), 0);
    if (got < static_cast<ssize_t>(sizeof(lumafex_urb_message)))
      return std::nullopt;
    lumafex_urb_message header;
    std::memcpy(&header, message.data(), sizeof header);
    Done done;
    done.kind = header.kind;
    done.id = header.id;
    done.status = header.status;
    done.length = header.length;
    done.data.assign(message.begin() + sizeof header, message.begin() + got);
    return done;
  }

  // Nothing comes while the bus has looked at everything it was sent: a
  // message sent after `marker` (an OUT URB, done at once) comes first.
  void expect_nothing_before_a_marker(uint64_t marker) {
    send(LUMAFEX_URBS_SUBMIT, marker, kOut, 1, {0x55});
    auto done = next();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->id, marker);
  }

  void unplug() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      plugged_ = false;
    }
    channel_->wake();
  }

  std::string name_;
  std::mutex device_calls_;
  std::mutex mutex_;
  bool plugged_ = true;
  std::shared_ptr<RecordingFunction> function_ =
      std::make_shared<RecordingFunction>();
  std::unique_ptr<UrbChannel> channel_;
  UniqueFd host_;
};

TEST_F(UrbChannelTest, RunsEachEndpointsUrbsInOrderAsTheDeviceLetsThem) {
  // Two IN URBs wait for data; an OUT URB goes at once, with its data.
  send(LUMAFEX_URBS_SUBMIT, 1, kIn, 16384);
  send(LUMAFEX_URBS_SUBMIT, 2, kIn, 16384);
  send(LUMAFEX_URBS_SUBMIT, 3, kOut, 3, {7, 8, 9});
  auto out = next();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->kind, static_cast<uint32_t>(LUMAFEX_URBS_DONE));
  EXPECT_EQ(out->id, 3u);
  EXPECT_EQ(out->status, 0);
  EXPECT_EQ(out->length, 3u);
  EXPECT_TRUE(out->data.empty()); // an OUT URB's data does not come back
  {
    std::lock_guard<std::mutex> lock(function_->mutex);
    ASSERT_EQ(function_->taken.size(), 1u);
    EXPECT_EQ(function_->taken[0], (Bytes{7, 8, 9}));
  }
  function_->queue(Bytes(20000, 0xab)); // fills one
  function_->queue(Bytes{1, 2});        // ends the next
  channel_->wake();
  auto first = next();
  auto second = next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, 1u);
  EXPECT_EQ(first->length, 16384u);
  EXPECT_EQ(first->data, Bytes(16384, 0xab));
  EXPECT_EQ(second->id, 2u);
  EXPECT_EQ(second->data, (Bytes{1, 2}));

  // An OUT URB the device does not take yet waits, and the next one on
  // its endpoint behind it.
  function_->set_taking(false);
  send(LUMAFEX_URBS_SUBMIT, 4, kOut, 1, {4});
  send(LUMAFEX_URBS_SUBMIT, 5, kOut, 1, {5});
  function_->queue(Bytes{6});
  send(LUMAFEX_URBS_SUBMIT, 6, kIn, 512); // the other endpoint goes on
  auto other = next();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->id, 6u);
  function_->set_taking(true);
  channel_->wake();
  auto fourth = next();
  auto fifth = next();
  ASSERT_TRUE(fourth && fifth);
  EXPECT_EQ(fourth->id, 4u);
  EXPECT_EQ(fifth->id, 5u);
}

TEST_F(UrbChannelTest, ADiscardedUrbEndsOnceAndOneDoneAlreadyIsLeftAlone) {
  send(LUMAFEX_URBS_SUBMIT, 1, kIn, 512);
  send(LUMAFEX_URBS_DISCARD, 1, kIn, 0);
  auto discarded = next();
  ASSERT_TRUE(discarded);
  EXPECT_EQ(discarded->id, 1u);
  EXPECT_EQ(discarded->status, -ENOENT);
  // Discarding it again, or one that is done, says nothing more.
  send(LUMAFEX_URBS_DISCARD, 1, kIn, 0);
  send(LUMAFEX_URBS_SUBMIT, 2, kOut, 1, {1});
  auto out = next();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->id, 2u);
  EXPECT_EQ(out->status, 0);
  send(LUMAFEX_URBS_DISCARD, 2, kOut, 0);
  expect_nothing_before_a_marker(9);
}

TEST_F(UrbChannelTest, ADeviceThatLeavesEndsWhatWaitsAndSaysSo) {
  send(LUMAFEX_URBS_SUBMIT, 1, kIn, 512);
  send(LUMAFEX_URBS_SUBMIT, 2, kIn, 512);
  expect_nothing_before_a_marker(3);
  unplug();
  for (uint64_t id : {1u, 2u}) {
    auto ended = next();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->kind, static_cast<uint32_t>(LUMAFEX_URBS_DONE));
    EXPECT_EQ(ended->id, id);
    EXPECT_EQ(ended->status, -ESHUTDOWN);
  }
  auto gone = next();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->kind, static_cast<uint32_t>(LUMAFEX_URBS_GONE));
  // What the host sent before it heard ends too.
  send(LUMAFEX_URBS_SUBMIT, 4, kOut, 1, {1});
  auto late = next();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->id, 4u);
  EXPECT_EQ(late->status, -ESHUTDOWN);
}

} // namespace
} // namespace lumafex_vdevice::usb

// SPDX-License-Identifier: LGPL-2.1-or-later
// usbmuxd's event stream as the back end reads it: against a stand-in
// usbmuxd on a UNIX socket, the Listen request, the events in order with
// libusbmuxd's names for the devices, messages that arrive in pieces, a
// server that goes away or misbehaves, and the stated bounds.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <plist/plist.h>

#include "plist_parse.h"
#include "support/scheduling_slack.h"
#include "usbmuxd_listener.h"

namespace lumafex::imobiledevice {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kRetry{UsbmuxdListener::kRetryMilliseconds};

std::string frame(const std::string &payload, uint32_t version = 1,
                  uint32_t message = 8) {
  std::string packet;
  auto put = [&](uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
      packet.push_back(static_cast<char>((value >> shift) & 0xff));
  };
  put(static_cast<uint32_t>(16 + payload.size()));
  put(version);
  put(message);
  put(0);
  return packet + payload;
}

std::string xml_of(plist_t dict) {
  char *xml = nullptr;
  uint32_t size = 0;
  plist_to_xml(dict, &xml, &size);
  std::string text(xml, size);
  free(xml);
  plist_free(dict);
  return text;
}

std::string result(uint64_t number) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "MessageType", plist_new_string("Result"));
  plist_dict_set_item(dict, "Number", plist_new_uint(number));
  return frame(xml_of(dict));
}

// `padding` makes the message as long as a test needs.
std::string attached(uint32_t handle, const char *serial, const char *link,
                     size_t padding = 0) {
  plist_t properties = plist_new_dict();
  plist_dict_set_item(properties, "ConnectionType", plist_new_string(link));
  plist_dict_set_item(properties, "DeviceID", plist_new_uint(handle));
  plist_dict_set_item(properties, "SerialNumber", plist_new_string(serial));
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "MessageType", plist_new_string("Attached"));
  plist_dict_set_item(dict, "DeviceID", plist_new_uint(handle));
  plist_dict_set_item(dict, "Properties", properties);
  if (padding > 0)
    plist_dict_set_item(dict, "Padding",
                        plist_new_string(std::string(padding, 'x').c_str()));
  return frame(xml_of(dict));
}

std::string about(const char *type, uint32_t handle) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "MessageType", plist_new_string(type));
  plist_dict_set_item(dict, "DeviceID", plist_new_uint(handle));
  return frame(xml_of(dict));
}

// A stand-in usbmuxd: a UNIX socket in a directory of its own, named by
// USBMUXD_SOCKET_ADDRESS for the listener.
class FakeUsbmuxd {
public:
  FakeUsbmuxd() {
    char pattern[] = "/tmp/lumafex-mux-XXXXXX";
    directory_ = mkdtemp(pattern);
    path_ = directory_ + "/usbmuxd";
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    EXPECT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr *>(&address),
                   sizeof address),
              0);
    EXPECT_EQ(listen(listen_fd_, 4), 0);
    setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + path_).c_str(), 1);
  }
  ~FakeUsbmuxd() {
    drop_client();
    stop_listening();
    rmdir(directory_.c_str());
  }

  bool has_waiting_client() {
    pollfd ready{listen_fd_, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
  }
  // Takes the next client and its request; the request's MessageType.
  std::string accept_request() {
    drop_client();
    client_ = accept(listen_fd_, nullptr, nullptr);
    char header[16];
    if (client_ < 0 || recv(client_, header, 16, MSG_WAITALL) != 16)
      return {};
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
      length = length << 8 | static_cast<unsigned char>(header[i]);
    std::string payload(length - 16, '\0');
    recv(client_, payload.data(), payload.size(), MSG_WAITALL);
    PlistHolder request = parse_plist(payload.data(), payload.size());
    plist_t type = plist_dict_get_item(request.get(), "MessageType");
    char *text = nullptr;
    if (type != nullptr)
      plist_get_string_val(type, &text);
    std::string found = text ? text : "";
    free(text);
    return found;
  }
  void send_bytes(const std::string &bytes) {
    ASSERT_EQ(send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void drop_client() {
    if (client_ >= 0)
      close(client_);
    client_ = -1;
  }
  void stop_listening() {
    if (listen_fd_ >= 0) {
      close(listen_fd_);
      unlink(path_.c_str());
    }
    listen_fd_ = -1;
  }

private:
  std::string directory_;
  std::string path_;
  int listen_fd_ = -1;
  int client_ = -1;
};

// Drives the listener as the run loop does, for `time` or until it has
// handed out `wanted` events.
struct Pump {
  std::vector<MuxEvent> events;
  UsbmuxdListener listener{
      [this](const MuxEvent &event) { events.push_back(event); }};

  void run(size_t wanted, std::chrono::milliseconds time = 2000ms) {
    Clock::time_point end = Clock::now() + time;
    for (;;) {
      if (listener.run())
        continue;
      if (events.size() >= wanted || Clock::now() >= end)
        return;
      // A step without input does nothing, so waking early is harmless.
      pollfd ready{listener.descriptor(), POLLIN, 0};
      poll(&ready, 1, 5);
    }
  }
};

std::string describe(const MuxEvent &event) {
  const char *kinds[] = {"attached", "detached", "paired"};
  return std::string(kinds[static_cast<int>(event.kind)]) + " " +
         std::to_string(event.handle) + " " + event.udid +
         (event.link == Link::usb ? " usb" : " wifi");
}

std::vector<std::string> described(const std::vector<MuxEvent> &events) {
  std::vector<std::string> lines;
  for (const MuxEvent &event : events)
    lines.push_back(describe(event));
  return lines;
}

const char kModern[] = "00008101000A11223344556E";
const char kModernNamed[] = "00008101-000A11223344556E";
const char kClassic[] = "0123456789abcdef0123456789abcdef01234567";

TEST(UsbmuxdListener, ListensAndReportsEventsInOrderAsLibusbmuxdNamesThem) {
  FakeUsbmuxd usbmuxd;
  Pump pump;
  pump.run(0, 0ms); // the first step connects
  ASSERT_EQ(usbmuxd.accept_request(), "Listen");
  usbmuxd.send_bytes(result(0) + attached(5, kModern, "USB") +
                     attached(6, kClassic, "Network") +
                     attached(7, kClassic, "Bluetooth") + about("Paired", 5) +
                     about("Detached", 99) + about("Paired", 98) +
                     about("Logged", 5) + about("Detached", 5));
  pump.run(4);
  EXPECT_EQ(described(pump.events),
            (std::vector<std::string>{
                std::string("attached 5 ") + kModernNamed + " usb",
                std::string("attached 6 ") + kClassic + " wifi",
                std::string("paired 5 ") + kModernNamed + " usb",
                std::string("detached 5 ") + kModernNamed + " usb"}));
}

TEST(UsbmuxdListener, TakesAMessageThatArrivesByteByByte) {
  FakeUsbmuxd usbmuxd;
  Pump pump;
  pump.run(0, 0ms);
  ASSERT_EQ(usbmuxd.accept_request(), "Listen");
  std::string bytes = result(0) + attached(5, kClassic, "USB");
  for (char byte : bytes) {
    usbmuxd.send_bytes(std::string(1, byte));
    pump.listener.run();
  }
  pump.run(1);
  ASSERT_EQ(pump.events.size(), 1u);
  EXPECT_EQ(pump.events[0].handle, 5u);
}

TEST(UsbmuxdListener, AServerThatGoesAwayTakesItsDevicesAndIsSoughtAgain) {
  FakeUsbmuxd usbmuxd;
  Pump pump;
  pump.run(0, 0ms);
  ASSERT_EQ(usbmuxd.accept_request(), "Listen");
  usbmuxd.send_bytes(result(0) + attached(5, kClassic, "USB") +
                     attached(6, kModern, "Network"));
  pump.run(2);
  // Sent right before the end, two whole reads long, so that the read
  // after them finds the end: still heard.
  const size_t base = attached(9, kClassic, "USB", 1).size() - 1;
  usbmuxd.send_bytes(attached(9, kClassic, "USB", 8192 - base));
  usbmuxd.drop_client();
  pump.run(6);
  EXPECT_EQ(described(pump.events),
            (std::vector<std::string>{
                std::string("attached 5 ") + kClassic + " usb",
                std::string("attached 6 ") + kModernNamed + " wifi",
                std::string("attached 9 ") + kClassic + " usb",
                std::string("detached 5 ") + kClassic + " usb",
                std::string("detached 6 ") + kModernNamed + " wifi",
                std::string("detached 9 ") + kClassic + " usb"}));
  // Sought again at once: a listener that waits before it looks again has
  // not come by now, and the accept below would wait for ever.
  pump.run(7, 200ms);
  ASSERT_TRUE(usbmuxd.has_waiting_client());
  ASSERT_EQ(usbmuxd.accept_request(), "Listen");
  usbmuxd.send_bytes(result(0) + attached(8, kClassic, "USB"));
  pump.run(7);
  ASSERT_EQ(pump.events.size(), 7u);
  EXPECT_EQ(pump.events[6].handle, 8u);
}

// What a loss reports is what was attached then: a device that detached
// before is not reported again, nor anything late said about it, and the
// next loss reports only what came after the reconnection.
TEST(UsbmuxdListener,
     ReportsEachDeviceAttachedOnceAndDetachedOnceAcrossLosses) {
  FakeUsbmuxd usbmuxd;
  Pump pump;
  pump.run(0, 0ms);
  ASSERT_EQ(usbmuxd.accept_request(), "Listen");
  usbmuxd.send_bytes(result(0) + attached(5, kClassic, "USB") +
                     about("Detached", 5) + about("Paired", 5) +
                     attached(6, kModern, "USB"));
  pump.run(3);
  usbmuxd.drop_client();
  // The loss, and the reconnection that follows at once; the whole time, so
  // that whatever else comes is seen.
  pump.run(100, 200ms);
  ASSERT_TRUE(usbmuxd.has_waiting_client());
  ASSERT_EQ(usbmuxd.accept_request(), "Listen");
  usbmuxd.send_bytes(result(0) + attached(7, kClassic, "Network"));
  pump.run(5);
  usbmuxd.drop_client();
  pump.run(100, 200ms); // long enough for anything reported twice to show
  EXPECT_EQ(described(pump.events),
            (std::vector<std::string>{
                std::string("attached 5 ") + kClassic + " usb",
                std::string("detached 5 ") + kClassic + " usb",
                std::string("attached 6 ") + kModernNamed + " usb",
                std::string("detached 6 ") + kModernNamed + " usb",
                std::string("attached 7 ") + kClassic + " wifi",
                std::string("detached 7 ") + kClassic + " wifi"}));
}

// A refused request and a broken message both end the connection; the next
// attempt comes after the stated interval, not before.
TEST(UsbmuxdListener, TriesAgainAfterTheIntervalWhenRefusedOrSentGarbage) {
  const std::string refusals[] = {result(1), result(0) +
                                                 attached(5, kClassic, "USB") +
                                                 frame("<plist/>", 0, 1)};
  for (const std::string &refusal : refusals) {
    FakeUsbmuxd usbmuxd;
    Pump pump;
    pump.run(0, 0ms);
    ASSERT_EQ(usbmuxd.accept_request(), "Listen");
    usbmuxd.send_bytes(refusal);
    Clock::time_point refused = Clock::now();
    while (!usbmuxd.has_waiting_client() && Clock::now() - refused < 3s)
      pump.run(100, 5ms);
    auto waited = Clock::now() - refused;
    EXPECT_GE(waited, kRetry);
    lumafex_testing::expect_within_bound(waited, kRetry);
    // Every device reported before the garbage is gone again.
    if (!pump.events.empty()) {
      EXPECT_EQ(pump.events.back().kind, MuxEvent::Kind::detached);
    }
  }
}

TEST(UsbmuxdListener, TakesAMessageOfTheLongestLengthAndNoLonger) {
  FakeUsbmuxd usbmuxd;
  Pump pump;
  pump.run(0, 0ms);
  ASSERT_EQ(usbmuxd.accept_request(), "Listen");
  usbmuxd.send_bytes(result(0));
  const size_t base = attached(5, kClassic, "USB", 1).size() - 1;
  std::string longest =
      attached(5, kClassic, "USB", UsbmuxdListener::kMaxMessageBytes - base);
  ASSERT_EQ(longest.size(), UsbmuxdListener::kMaxMessageBytes);
  usbmuxd.send_bytes(longest);
  pump.run(1);
  ASSERT_EQ(pump.events.size(), 1u);

  std::string too_long = attached(6, kClassic, "USB",
                                  UsbmuxdListener::kMaxMessageBytes - base + 1);
  usbmuxd.send_bytes(too_long.substr(0, 16)); // its header says enough
  pump.run(2);
  ASSERT_EQ(pump.events.size(), 2u);
  EXPECT_EQ(pump.events[1].kind, MuxEvent::Kind::detached);
  EXPECT_EQ(pump.events[1].handle, 5u);
}

TEST(UsbmuxdListener, WaitsForAServerThatIsNotThereYet) {
  setenv("USBMUXD_SOCKET_ADDRESS", "UNIX:/nonexistent/lumafex/usbmuxd", 1);
  Pump pump;
  // The failed attempt, and so the next one's time, lies between these.
  Clock::time_point before = Clock::now();
  pump.run(0, 0ms);
  Clock::time_point after = Clock::now();
  EXPECT_EQ(pump.listener.descriptor(), -1);
  EXPECT_GE(pump.listener.due(), before + kRetry);
  EXPECT_LE(pump.listener.due(), after + kRetry);
}

// A TCP usbmuxd that takes no more connections (its backlog is full, so
// the connection is never answered) holds one attempt for the bound only.
TEST(UsbmuxdListener, AnAttemptThatIsNeverAnsweredEndsAtTheBound) {
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(
      bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(server, reinterpret_cast<sockaddr *>(&address), &length);
  ASSERT_EQ(listen(server, 0), 0);
  // Fill the backlog; later connections get no answer at all.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
    fillers.push_back(filler);
  }
  std::this_thread::sleep_for(50ms);
  std::string setting = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  setenv("USBMUXD_SOCKET_ADDRESS", setting.c_str(), 1);

  Pump pump;
  lumafex_testing::Stopwatch watch;
  pump.run(0, 0ms);
  auto took = watch.elapsed();
  EXPECT_EQ(pump.listener.descriptor(), -1);
  EXPECT_GE(took, kRetry - 10ms);
  lumafex_testing::expect_within_bound(took, kRetry);
  for (int filler : fillers)
    close(filler);
  close(server);
}

TEST(UsbmuxdAddress, IsReadAsLibusbmuxdReadsIt) {
  struct Case {
    const char *setting;
    const char *unix_path;
    const char *host;
    uint16_t port;
  };
  const Case cases[] = {
      {nullptr, "/var/run/usbmuxd", "", 0},
      {"UNIX:/run/mux", "/run/mux", "", 0},
      {"UNIX:", "/var/run/usbmuxd", "", 0},
      {"127.0.0.1:27015", "", "127.0.0.1", 27015},
      {"[::1]:27015", "", "::1", 27015},
      {"localhost:0", "/var/run/usbmuxd", "", 0},
      {"localhost:65536", "/var/run/usbmuxd", "", 0},
      {"localhost:27x", "/var/run/usbmuxd", "", 0},
      {":27015", "/var/run/usbmuxd", "", 0},
      {"no-port", "/var/run/usbmuxd", "", 0},
  };
  for (const Case &c : cases) {
    MuxAddress address = mux_address_from(c.setting);
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    EXPECT_EQ(address.unix_path, c.unix_path);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
  }
}

TEST(UsbmuxdUdid, IsWrittenAsLibusbmuxdWritesIt) {
  struct Case {
    std::string serial_number;
    uint32_t handle;
    std::string udid;
  };
  const Case cases[] = {
      {kClassic, 1, kClassic},
      {kModern, 1, kModernNamed},
      {kModernNamed, 1, kModernNamed},
      {std::string(50, 'a'), 1, std::string(43, 'a')},
      // The placeholder of a device that hides its UDID ends in its
      // handle, in lower-case hex as libusbmuxd writes it.
      {std::string(40, 'F'), 0x1234, std::string(32, 'F') + "00001234"},
      {std::string(40, 'f'), 0xabcdef, std::string(32, 'f') + "00abcdef"},
      {std::string(40, 'F'), 0xfedcba98, std::string(32, 'F') + "fedcba98"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.serial_number + " handle " + std::to_string(c.handle));
    EXPECT_EQ(mux_udid(c.serial_number, c.handle), c.udid);
  }
}

} // namespace
} // namespace lumafex::imobiledevice

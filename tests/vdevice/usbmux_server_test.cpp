// SPDX-License-Identifier: LGPL-2.1-or-later
// The usbmuxd stand-in over a socket pair: the answers to pair record
// requests that usbmuxd gives, the binary plists it hangs up on, and what it
// says about a device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "device_model.h"
#include "lockdown_domains.h"
#include "net/socket_io.h"
#include "pair_records.h"
#include "pairing.h"
#include "plist_codec.h"
#include "runtime.h"
#include "lockdown_message.h"
#include "usbmux_protocol.h"
#include "usbmux_server.h"

namespace lumafex_vdevice {
namespace {

using plist::Value;

constexpr char kUdid[] = "mux-unit";

std::vector<DeviceSetup> one_device(bool starts_paired) {
  DeviceSetup setup;
  setup.udid = kUdid;
  std::string error;
  setup.values = *compose_default_domain(setup.udid, 0, 1, {}, &error);
  setup.initial_pairing_pending = starts_paired;
  std::vector<DeviceSetup> list;
  list.push_back(std::move(setup));
  return list;
}

// A client connection to a server that serves it on a thread of its own.
class MuxClient {
public:
  explicit MuxClient(UsbmuxServer &server) {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    serving_ =
        std::thread([&server, fd = fds_[1]] { server.serve_client(fd); });
  }
  ~MuxClient() {
    ::close(fds_[0]);
    serving_.join();
  }

  void send(const std::string &payload, uint32_t version = kMuxVersionPlist) {
    uint32_t header[4] = {static_cast<uint32_t>(16 + payload.size()), version,
                          kMuxMessagePlist, 7};
    std::string bytes(reinterpret_cast<char *>(header), sizeof header);
    bytes += payload;
    ASSERT_EQ(write_all(fds_[0], bytes.data(), bytes.size()), IoResult::ok);
  }

  void send_binary(uint32_t message, const std::string &payload) {
    uint32_t header[4] = {static_cast<uint32_t>(16 + payload.size()),
                          kMuxVersionBinary, message, 9};
    std::string bytes(reinterpret_cast<char *>(header), sizeof header);
    bytes += payload;
    ASSERT_EQ(write_all(fds_[0], bytes.data(), bytes.size()), IoResult::ok);
  }
  // The next message as it came: its header and payload.
  struct Raw {
    MuxHeader header;
    std::string payload;
  };
  std::optional<Raw> receive_raw() {
    unsigned char raw[kMuxHeaderSize];
    if (read_exact(fds_[0], raw, sizeof raw) != IoResult::ok)
      return std::nullopt;
    auto header = decode_mux_header(raw);
    if (!header)
      return std::nullopt;
    std::string payload(header->length - kMuxHeaderSize, '\0');
    if (read_exact(fds_[0], payload.data(), payload.size()) != IoResult::ok)
      return std::nullopt;
    return Raw{*header, payload};
  }
  int fd() const { return fds_[0]; }

  // The next message's body; nullopt when the server hung up instead.
  std::optional<Value> receive() {
    auto raw = receive_raw();
    if (!raw)
      return std::nullopt;
    return plist::parse_xml(raw->payload);
  }

  std::optional<int64_t> result_of(const Value &request) {
    send(plist::to_xml(request));
    auto reply = receive();
    if (!reply)
      return std::nullopt;
    return reply->find_integer("Number");
  }

private:
  int fds_[2] = {-1, -1};
  std::thread serving_;
};

Value request(const std::string &type) {
  Value body;
  body.set("MessageType", Value::string(type));
  body.set("ProgName", Value::string("unit"));
  return body;
}

Value pair_record_request(const std::string &type, const std::string &id) {
  Value body = request(type);
  body.set("PairRecordID", Value::string(id));
  return body;
}

class UsbmuxServerTest : public ::testing::Test {
protected:
  explicit UsbmuxServerTest(bool starts_paired = false)
      : model_(one_device(starts_paired), nullptr), runtime_{model_, workers_,
                                                             ServiceConfig{},
                                                             nullptr},
        records_(nullptr), server_(runtime_, records_, host_) {
    std::string error;
    EXPECT_TRUE(records_.load(&error)) << error;
    model_.attach(model_.at(0));
  }
  ~UsbmuxServerTest() override { model_.shut_down(); }

  DeviceModel model_;
  Workers workers_;
  Runtime runtime_;
  PairRecordStore records_;
  HostIdentity host_;
  UsbmuxServer server_;
};

TEST_F(UsbmuxServerTest, PairRecordsAreKeptOnlyWhenTheyAreDictionaries) {
  MuxClient client(server_);
  auto save = [&](const std::optional<Value> &data) {
    Value body = pair_record_request("SavePairRecord", kUdid);
    if (data)
      body.set("PairRecordData", *data);
    return client.result_of(body);
  };
  Value dict;
  dict.set("HostID", Value::string("H"));
  struct Case {
    const char *name;
    std::optional<Value> data;
    int64_t result;
  } cases[] = {
      {"an array", Value::data(plist::to_xml(Value::array())), 22},
      {"bytes that are no plist", Value::data("not a plist"), 22},
      {"no data at all", std::nullopt, 22},
      {"a string instead of data", Value::string("x"), 22},
      {"a dictionary, binary",
       Value::data(plist::write(dict, plist::Format::binary)), 0},
      {"a dictionary, XML", Value::data(plist::to_xml(dict)), 0},
  };
  for (const Case &c : cases) {
    bool had = records_.read(kUdid).has_value();
    EXPECT_EQ(save(c.data), c.result) << c.name;
    EXPECT_EQ(records_.read(kUdid).has_value(), had || c.result == 0) << c.name;
  }

  // Deleting: a record that is there, then one that is not (ENOENT).
  EXPECT_EQ(client.result_of(pair_record_request("DeletePairRecord", kUdid)),
            0);
  EXPECT_EQ(client.result_of(pair_record_request("DeletePairRecord", kUdid)),
            2);
  EXPECT_EQ(client.result_of(pair_record_request("DeletePairRecord", "other")),
            2);
}

class UsbmuxServerStartingPaired : public UsbmuxServerTest {
protected:
  UsbmuxServerStartingPaired() : UsbmuxServerTest(true) {}
};

TEST_F(UsbmuxServerStartingPaired, TheRecordNotMadeYetCanBeDeletedOnce) {
  MuxClient client(server_);
  EXPECT_EQ(client.result_of(pair_record_request("DeletePairRecord", kUdid)),
            0);
  EXPECT_EQ(client.result_of(pair_record_request("DeletePairRecord", kUdid)),
            2);
  // And it is not made afterwards either.
  EXPECT_EQ(client.result_of(pair_record_request("ReadPairRecord", kUdid)), 2);
}

TEST_F(UsbmuxServerTest, HangsUpOnARequestThatIsNoXmlPlist) {
  const std::string binary =
      plist::write(request("ListDevices"), plist::Format::binary);
  for (const std::string &payload : {binary, std::string("junk")}) {
    MuxClient client(server_);
    client.send(payload);
    EXPECT_FALSE(client.receive()) << payload.substr(0, 8);
  }
  // A dict of the wrong kind is only refused, and the connection goes on.
  MuxClient client(server_);
  EXPECT_EQ(client.result_of(request("Frobnicate")), 1);
  EXPECT_EQ(client.result_of(request("Frobnicate")), 1);
}

uint32_t u32_at(const std::string &bytes, std::size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// The binary protocol (version 0), as Linux usbmuxd answers it: Listen
// with its result and device records, Connect, and BADCOMMAND for the
// rest, every answer in the binary protocol.
TEST_F(UsbmuxServerTest, AnswersTheBinaryProtocolsListenAndConnect) {
  {
    MuxClient listener(server_);
    listener.send_binary(kMuxMessageListen, "");
    auto result = listener.receive_raw();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->header.version, kMuxVersionBinary);
    EXPECT_EQ(result->header.message, kMuxMessageResult);
    EXPECT_EQ(result->header.tag, 9u);
    EXPECT_EQ(u32_at(result->payload, 0), 0u);
    auto added = listener.receive_raw();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->header.message, kMuxMessageDeviceAdd);
    ASSERT_EQ(added->payload.size(), 268u);
    uint32_t id = u32_at(added->payload, 0);
    EXPECT_GT(id, 0u);
    EXPECT_EQ(std::string(added->payload.c_str() + 6), kUdid);
    EXPECT_EQ(u32_at(added->payload, 264), (1u << 16) | 2u); // bus 1, addr 2
    model_.detach(model_.at(0));
    auto removed = listener.receive_raw();
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->header.message, kMuxMessageDeviceRemove);
    EXPECT_EQ(u32_at(removed->payload, 0), id);
    model_.attach(model_.at(0));
  }
  uint32_t id = model_.snapshot(model_.at(0))->device_id;
  auto connect_to = [](uint32_t device, uint16_t port) {
    std::string payload(8, '\0');
    std::memcpy(payload.data(), &device, 4);
    payload[4] = static_cast<char>(port >> 8); // network byte order
    payload[5] = static_cast<char>(port & 0xff);
    return payload;
  };
  MuxClient refused(server_);
  refused.send_binary(kMuxMessageConnect, connect_to(id + 100, kLockdownPort));
  auto bad_device = refused.receive_raw();
  ASSERT_TRUE(bad_device);
  EXPECT_EQ(bad_device->header.version, kMuxVersionBinary);
  EXPECT_EQ(u32_at(bad_device->payload, 0), 2u);
  refused.send_binary(kMuxMessageDevicePaired, "");
  auto unknown = refused.receive_raw();
  ASSERT_TRUE(unknown);
  EXPECT_EQ(u32_at(unknown->payload, 0), 1u); // BADCOMMAND

  MuxClient lockdown(server_);
  lockdown.send_binary(kMuxMessageConnect, connect_to(id, kLockdownPort));
  auto connected = lockdown.receive_raw();
  ASSERT_TRUE(connected);
  EXPECT_EQ(u32_at(connected->payload, 0), 0u);
  // From here on the socket is the device's lockdown port.
  Value query;
  query.set("Request", Value::string("QueryType"));
  std::string bytes = encode_lockdown_message(query, plist::Format::xml);
  ASSERT_EQ(write_all(lockdown.fd(), bytes.data(), bytes.size()), IoResult::ok);
  unsigned char length[4];
  ASSERT_EQ(read_exact(lockdown.fd(), length, 4), IoResult::ok);
  std::string body(*decode_lockdown_length(length), '\0');
  ASSERT_EQ(read_exact(lockdown.fd(), body.data(), body.size()), IoResult::ok);
  EXPECT_EQ(*plist::parse(body)->value.find_string("Type"),
            "com.apple.mobile.lockdown");
}

TEST(UsbmuxProperties, LocationIsBusAndAddressAndWifiNamesArePhoneLike) {
  DeviceSnapshot usb;
  usb.udid = "u";
  usb.link = LinkType::usb;
  struct Case {
    uint32_t device_id;
    int64_t location;
  } cases[] = {{1, 0x10002}, {2, 0x10003}, {126, 0x1007f}, {127, 0x20002}};
  for (const Case &c : cases) {
    usb.device_id = c.device_id;
    EXPECT_EQ(mux_device_properties(usb).find_integer("LocationID"), c.location)
        << c.device_id;
  }

  DeviceSnapshot wifi;
  wifi.udid = "w";
  wifi.device_id = 3;
  wifi.link = LinkType::network;
  wifi.wifi_address = "02:76:64:3f:00:01";
  EXPECT_EQ(
      *mux_device_properties(wifi).find_string("EscapedFullServiceName"),
      "02:76:64:3f:00:01@fe80::76:64ff:fe3f:1._apple-mobdev2._tcp.local.");
}

} // namespace
} // namespace lumafex_vdevice

// SPDX-License-Identifier: LGPL-2.1-or-later
// The virtual device's own logic where the acceptance tests cannot point at
// the fault: plists in both forms and on odd input, the usbmux request
// decoding, lockdown's answers in each device state, and the check of pairing
// certificates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <openssl/ssl.h>

#include "device_model.h"
#include "lockdown_domains.h"
#include "phone_models.h"
#include "lockdown_message.h"
#include "lockdown_service.h"
#include "options.h"
#include "pairing.h"
#include "plist_codec.h"
#include "tls.h"
#include "usbmux_protocol.h"

namespace lumafex_vdevice {
namespace {

using plist::Value;

std::string doc(const std::string &inner) {
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"x\" \"y\">\n"
         "<plist version=\"1.0\">" +
         inner + "</plist>";
}

Value every_type() {
  Value inner = Value::array();
  inner.push(Value::dict());
  inner.push(Value::array());
  Value v;
  v.set("S", Value::string("a & b <c> \xE2\x98\xBA"));
  v.set("E", Value::string(""));
  v.set("I", Value::integer(-42));
  v.set("L", Value::integer(0x1A2B3C4D5E00));
  v.set("D", Value::data(std::string("\0\xffhello", 7)));
  v.set("R", Value::real(1700000000.125));
  v.set("W", Value::date(788918400)); // XML dates hold whole seconds
  v.set("T", Value::boolean(true));
  v.set("F", Value::boolean(false));
  v.set("A", std::move(inner));
  return v;
}

TEST(PlistCodec, ReadsBothFormsAndTellsWhichCame) {
  const Value v = every_type();
  for (plist::Format format : {plist::Format::xml, plist::Format::binary}) {
    std::string bytes = plist::write(v, format);
    EXPECT_EQ(
        bytes.rfind(format == plist::Format::binary ? "bplist00" : "<?xml", 0),
        0u);
    auto parsed = plist::parse(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->format, format);
    // Keys keep the order they were sent in.
    ASSERT_EQ(parsed->value.keys(), v.keys());
    for (std::size_t i = 0; i < v.keys().size(); ++i)
      EXPECT_TRUE(parsed->value.items()[i] == v.items()[i])
          << v.keys()[i] << (format == plist::Format::xml ? " in XML" : "");
  }
  // usbmuxd reads XML only.
  EXPECT_TRUE(plist::parse_xml(plist::to_xml(v)));
  EXPECT_FALSE(plist::parse_xml(plist::write(v, plist::Format::binary)));
}

// A binary plist of `depth` arrays, each holding the next, as a hostile
// host would write it: far deeper than any stack holds.
std::string nested_binary(uint32_t depth) {
  auto big_endian = [](std::string &out, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
      out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (uint32_t i = 0; i <= depth; ++i) {
    offsets.push_back(out.size());
    out += static_cast<char>(i < depth ? 0xA1 : 0xA0); // array of 1 or 0
    if (i < depth)
      big_endian(out, i + 1, 4);
  }
  uint64_t table = out.size();
  for (uint64_t offset : offsets)
    big_endian(out, offset, 4);
  out += std::string(6, '\0');
  out += '\4'; // offset width
  out += '\4'; // reference width
  big_endian(out, offsets.size(), 8);
  big_endian(out, 0, 8); // the top object
  big_endian(out, table, 8);
  return out;
}

TEST(PlistCodec, RefusesWhatIsNotAPlist) {
  auto nested = [](int depth) {
    Value v = Value::array();
    for (int i = 0; i < depth; ++i) {
      Value outer = Value::array();
      outer.push(std::move(v));
      v = std::move(outer);
    }
    return v;
  };
  std::string binary = plist::write(every_type(), plist::Format::binary);
  std::string deep_xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < 150000; ++i)
    deep_xml += "<array>";
  for (int i = 0; i < 150000; ++i)
    deep_xml += "</array>";
  deep_xml += "</plist>";
  const std::vector<std::string> bad = {
      "",
      "plain text",
      "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
      // Text that is not UTF-8, or holds a NUL.
      "<?xml version=\"1.0\"?><plist><string>\xC3\x28</string></plist>",
      "<?xml version=\"1.0\"?><plist><dict><key>\xED\xA0\x80</key>"
      "<true/></dict></plist>",
      "<?xml version=\"1.0\"?><plist><dict><key>a&#0;b</key><true/></dict>"
      "</plist>",
      "bplist00",
      binary.substr(0, binary.size() / 2),
      plist::to_xml(nested(plist::kMaxDepth + 1)),
      plist::write(nested(plist::kMaxDepth + 1), plist::Format::binary),
      // Deep enough to overflow a stack while libplist reads it.
      nested_binary(200000),
      deep_xml,
  };
  for (const std::string &bytes : bad)
    EXPECT_FALSE(plist::parse(bytes)) << bytes.substr(0, 200);
  EXPECT_TRUE(plist::parse(plist::to_xml(nested(plist::kMaxDepth))));
}

TEST(LockdownMessage, AnswersInTheFormOfTheRequest) {
  Value request;
  request.set("Request", Value::string("QueryType"));
  for (plist::Format format : {plist::Format::xml, plist::Format::binary}) {
    auto decoded = decode_lockdown_request(plist::write(request, format));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->format, format);
    std::string framed = encode_lockdown_message(decoded->value, format);
    auto length = decode_lockdown_length(
        reinterpret_cast<const unsigned char *>(framed.data()));
    ASSERT_TRUE(length);
    EXPECT_EQ(*length, framed.size() - 4);
    EXPECT_EQ(plist::parse(framed.substr(4))->format, format);
  }
  // A plist that is not a dict is no request.
  EXPECT_FALSE(decode_lockdown_request(plist::to_xml(Value::array())));
}

MuxHeader plist_header() {
  MuxHeader header;
  header.version = kMuxVersionPlist;
  header.message = kMuxMessagePlist;
  return header;
}

std::string request(const std::string &keys) {
  return doc("<dict>" + keys + "</dict>");
}

TEST(UsbmuxRequest, DecodesConnectWithTheClientsByteOrder) {
  MuxRequest r = decode_mux_request(
      plist_header(), request("<key>MessageType</key><string>Connect</string>"
                              "<key>DeviceID</key><integer>7</integer>"
                              "<key>PortNumber</key><integer>32498</integer>"));
  EXPECT_EQ(r.kind, MuxRequest::Kind::connect);
  EXPECT_EQ(r.device_id, 7u);
  EXPECT_EQ(r.port, kLockdownPort);
}

TEST(UsbmuxRequest, RefusesWhatCannotBeActedOn) {
  const std::vector<std::string> malformed = {
      "<key>MessageType</key><string>Connect</string>"
      "<key>DeviceID</key><integer>7</integer>",
      "<key>MessageType</key><string>Connect</string>"
      "<key>DeviceID</key><integer>7</integer>"
      "<key>PortNumber</key><integer>65536</integer>",
      "<key>MessageType</key><string>Connect</string>"
      "<key>DeviceID</key><integer>-1</integer>"
      "<key>PortNumber</key><integer>1</integer>",
      "<key>MessageType</key><string>Connect</string>"
      "<key>DeviceID</key><string>7</string>"
      "<key>PortNumber</key><integer>1</integer>",
      "<key>MessageType</key><string>ReadPairRecord</string>",
      "<key>MessageType</key><integer>1</integer>",
  };
  for (const std::string &keys : malformed)
    EXPECT_EQ(decode_mux_request(plist_header(), request(keys)).kind,
              MuxRequest::Kind::malformed)
        << keys;
  MuxHeader binary = plist_header();
  binary.version = kMuxVersionBinary;
  EXPECT_EQ(decode_mux_request(binary, "").kind, MuxRequest::Kind::binary);
  // usbmuxd reads XML only: a binary plist is no request at all.
  Value list;
  list.set("MessageType", Value::string("ListDevices"));
  EXPECT_EQ(decode_mux_request(plist_header(),
                               plist::write(list, plist::Format::binary))
                .kind,
            MuxRequest::Kind::unreadable);
}

TEST(UsbmuxHeader, BoundsTheLength) {
  auto header_of = [](uint32_t length) {
    unsigned char bytes[kMuxHeaderSize] = {};
    std::memcpy(bytes, &length, 4);
    return decode_mux_header(bytes);
  };
  EXPECT_FALSE(header_of(15));
  EXPECT_TRUE(header_of(16));
  EXPECT_TRUE(header_of(16 + kMuxMaxPayload));
  EXPECT_FALSE(header_of(17 + kMuxMaxPayload));
  EXPECT_FALSE(header_of(0xFFFFFFFF));
}

TEST(UsbmuxProperties, NetworkDevicesCarryASockaddr) {
  DeviceSnapshot device;
  device.udid = "00008030-001A2D3E0C12802E";
  device.device_id = 3;
  device.link = LinkType::network;
  device.address = {127, 1, 2, 3};
  Value p = mux_device_properties(device);
  EXPECT_EQ(*p.find_string("ConnectionType"), "Network");
  EXPECT_EQ(
      p.find("NetworkAddress")->text(),
      std::string("\x10\x02\x00\x00\x7f\x01\x02\x03\0\0\0\0\0\0\0\0", 16));
  // A modern UDID keeps its dash, as usbmuxd 1.1.1 and later send it.
  EXPECT_EQ(*p.find_string("SerialNumber"), "00008030-001A2D3E0C12802E");
}

// Devices trusting "KNOWN": a current iPhone over USB (0), one on iOS 10
// (1) and a current one over Wi-Fi (2).
class Lockdown : public ::testing::Test {
protected:
  Lockdown() : model_(setups(), nullptr) {
    for (std::size_t i = 0; i < model_.size(); ++i)
      model_.attach(model_.at(i));
  }

  static std::vector<DeviceSetup> setups() {
    std::vector<DeviceSetup> list;
    for (int i = 0; i < 3; ++i) {
      DeviceSetup setup;
      setup.udid = "unit-" + std::to_string(i);
      std::vector<ValueOverride> values;
      if (i == 1)
        values.push_back({"ProductVersion", "10.3.3"});
      std::string error;
      setup.values = *compose_default_domain(setup.udid, 0, 1, values, &error);
      setup.link = i == 2 ? LinkType::network : LinkType::usb;
      setup.trusted_hosts = {"KNOWN"};
      list.push_back(std::move(setup));
    }
    return list;
  }
  Device &device(int index = 0) { return model_.at(index); }

  LockdownReply ask(LockdownSession &session, const std::string &keys) {
    auto value = plist::parse_xml(request(keys));
    EXPECT_TRUE(value) << keys;
    return session.handle(value ? *value : Value());
  }
  static std::string error_of(const LockdownReply &reply) {
    const std::string *error = reply.body.find_string("Error");
    return error ? *error : "";
  }

  DeviceModel model_;
  LockdownConfig config_;
  ServiceStarter starter_ = [](Device &, const std::string &) {
    return std::optional<uint16_t>(50000);
  };
};

TEST_F(Lockdown, AnswersEachRequestAsARealDeviceDoes) {
  struct Case {
    const char *keys;
    bool locked;
    bool in_session;
    const char *error; // "" for success
    int device = 0;
  };
  const std::vector<Case> cases = {
      {"<key>Request</key><string>QueryType</string>", false, false, ""},
      {"<key>Key</key><string>ProductType</string>"
       "<key>Request</key><string>GetValue</string>",
       false, false, ""},
      {"<key>Key</key><string>Nope</string>"
       "<key>Request</key><string>GetValue</string>",
       false, false, "MissingValue"},
      {"<key>Domain</key><string>com.apple.nope</string>"
       "<key>Request</key><string>GetValue</string>",
       false, false, "MissingValue"},
      // An empty domain names no domain: it is not the default one.
      {"<key>Domain</key><string></string>"
       "<key>Key</key><string>ProductType</string>"
       "<key>Request</key><string>GetValue</string>",
       false, true, "MissingValue"},
      {"<key>Domain</key><string></string>"
       "<key>Request</key><string>GetValue</string>",
       false, true, "MissingValue"},
      {"<key>Domain</key><string>com.apple.mobile.battery</string>"
       "<key>Key</key><string>BatteryCurrentCapacity</string>"
       "<key>Request</key><string>GetValue</string>",
       false, true, ""},
      // Before a session a phone gives only its small set of values.
      {"<key>Domain</key><string>com.apple.mobile.battery</string>"
       "<key>Key</key><string>BatteryCurrentCapacity</string>"
       "<key>Request</key><string>GetValue</string>",
       false, false, "MissingValue"},
      {"<key>Key</key><string>SerialNumber</string>"
       "<key>Request</key><string>GetValue</string>",
       false, false, "MissingValue"},
      {"<key>Key</key><string>SerialNumber</string>"
       "<key>Request</key><string>GetValue</string>",
       false, true, ""},
      {"<key>Key</key><string>DevicePublicKey</string>"
       "<key>Request</key><string>GetValue</string>",
       false, false, ""},
      {"<key>HostID</key><string>KNOWN</string>"
       "<key>Request</key><string>StartSession</string>",
       false, false, ""},
      {"<key>HostID</key><string>STRANGER</string>"
       "<key>Request</key><string>StartSession</string>",
       false, false, "InvalidHostID"},
      // ValidatePair went away in iOS 11.
      {"<key>PairRecord</key><dict><key>HostID</key><string>STRANGER</string>"
       "</dict><key>Request</key><string>ValidatePair</string>",
       false, false, "InvalidHostID", 1},
      {"<key>PairRecord</key><dict><key>HostID</key><string>KNOWN</string>"
       "</dict><key>Request</key><string>ValidatePair</string>",
       false, false, "", 1},
      {"<key>PairRecord</key><dict><key>HostID</key><string>KNOWN</string>"
       "</dict><key>Request</key><string>ValidatePair</string>",
       false, false, "InvalidRequest"},
      // From iOS 14.5 on only a host in a session may ask for recovery.
      {"<key>Request</key><string>EnterRecovery</string>", false, false,
       "SessionInactive"},
      {"<key>Request</key><string>EnterRecovery</string>", false, true, ""},
      {"<key>Request</key><string>EnterRecovery</string>", false, false, "", 1},
      // Pairing needs USB.
      {"<key>PairRecord</key><dict/><key>Request</key><string>Pair</string>",
       false, false, "PairingProhibitedOverThisConnection", 2},
      {"<key>Request</key><string>StartService</string>"
       "<key>Service</key><string>com.apple.afc</string>",
       false, false, "SessionInactive"},
      {"<key>Request</key><string>StartService</string>"
       "<key>Service</key><string>com.apple.afc</string>",
       false, true, ""},
      {"<key>Request</key><string>StartService</string>"
       "<key>Service</key><string>com.apple.nope</string>",
       false, true, "InvalidService"},
      {"<key>PairRecord</key><dict/><key>Request</key><string>Pair</string>",
       true, false, "PasswordProtected"},
      {"<key>PairRecord</key><dict><key>HostID</key><string>H</string></dict>"
       "<key>Request</key><string>Pair</string>",
       false, false, "InvalidPairRecord"},
      // A host may rename the device in a session, and change nothing else.
      {"<key>Key</key><string>DeviceName</string>"
       "<key>Request</key><string>SetValue</string>"
       "<key>Value</key><string>Renamed</string>",
       false, true, ""},
      {"<key>Key</key><string>DeviceName</string>"
       "<key>Request</key><string>SetValue</string>"
       "<key>Value</key><string>Renamed</string>",
       false, false, "SetProhibited"},
      {"<key>Key</key><string>ProductType</string>"
       "<key>Request</key><string>SetValue</string>"
       "<key>Value</key><string>iPhone1,1</string>",
       false, true, "SetProhibited"},
      {"<key>Domain</key><string>com.apple.mobile.battery</string>"
       "<key>Key</key><string>DeviceName</string>"
       "<key>Request</key><string>SetValue</string>"
       "<key>Value</key><string>x</string>",
       false, true, "SetProhibited"},
      {"<key>Key</key><string>DeviceName</string>"
       "<key>Request</key><string>SetValue</string>",
       false, true, "MissingValue"},
      {"<key>Request</key><string>Frobnicate</string>", false, false,
       "InvalidRequest"},
      {"<key>NoRequest</key><string>x</string>", false, false,
       "InvalidRequest"},
  };
  for (const Case &c : cases) {
    model_.set_locked(device(c.device), c.locked);
    LockdownSession session(device(c.device), model_, starter_, config_);
    if (c.in_session)
      ask(session, "<key>HostID</key><string>KNOWN</string>"
                   "<key>Request</key><string>StartSession</string>");
    LockdownReply reply = ask(session, c.keys);
    EXPECT_EQ(error_of(reply), c.error) << c.keys;
    // libimobiledevice takes any Result other than Success as a failure
    // and then ignores Error, so failures never carry one.
    EXPECT_FALSE(reply.body.find("Result")) << c.keys;
  }
}

// What a phone answers in each of its lock states: a passcode alone locks
// nothing; a locked screen refuses pairing (and, as an option, the file
// services); before the first unlock after a restart sessions start but
// services do not, an escrow bag's start being MissingValue.
TEST_F(Lockdown, AnswersAsAPhoneInEachLockState) {
  enum class State { no_passcode, passcode, screen_locked, since_boot };
  const char *kAfc = "<key>Request</key><string>StartService</string>"
                     "<key>Service</key><string>com.apple.afc</string>";
  const char *kAfcWithBag = "<key>EscrowBag</key><data>AAAA</data>"
                            "<key>Request</key><string>StartService</string>"
                            "<key>Service</key><string>com.apple.afc</string>";
  const char *kCrashCopy =
      "<key>Request</key><string>StartService</string>"
      "<key>Service</key><string>com.apple.crashreportcopymobile</string>";
  const char *kMover =
      "<key>Request</key><string>StartService</string>"
      "<key>Service</key><string>com.apple.crashreportmover</string>";
  const char *kDiagnostics =
      "<key>Request</key><string>StartService</string>"
      "<key>Service</key><string>com.apple.mobile.diagnostics_relay</string>";
  const char *kPair =
      "<key>PairRecord</key><dict/><key>Request</key><string>Pair</string>";
  const char *kSession = "<key>HostID</key><string>KNOWN</string>"
                         "<key>Request</key><string>StartSession</string>";
  struct Case {
    State state;
    bool refuses_afc; // --locked-refuses-afc
    const char *keys;
    bool in_session;
    const char *error;
  };
  const std::vector<Case> cases = {
      {State::passcode, false, kAfc, true, ""},
      {State::passcode, false, kPair, false, "MissingHostID"},
      {State::screen_locked, false, kAfc, true, ""},
      {State::screen_locked, false, kDiagnostics, true, ""},
      {State::screen_locked, false, kPair, false, "PasswordProtected"},
      {State::screen_locked, true, kAfc, true, "PasswordProtected"},
      {State::screen_locked, true, kCrashCopy, true, "PasswordProtected"},
      {State::screen_locked, true, kMover, true, ""},
      {State::passcode, true, kAfc, true, ""},
      {State::since_boot, false, kSession, false, ""},
      {State::since_boot, false, kAfc, true, "PasswordProtected"},
      {State::since_boot, false, kAfcWithBag, true, "MissingValue"},
      {State::since_boot, false, kDiagnostics, true, "PasswordProtected"},
      {State::since_boot, false, kPair, false, "PasswordProtected"},
  };
  for (const Case &c : cases) {
    std::vector<DeviceSetup> list = setups();
    list.resize(1);
    list[0].passcode = c.state != State::no_passcode;
    list[0].locked = c.state == State::screen_locked;
    list[0].locked_since_boot = c.state == State::since_boot;
    DeviceModel model(std::move(list), nullptr);
    Device &phone = model.at(0);
    model.attach(phone);
    LockdownConfig config;
    config.lock_refuses_file_services = c.refuses_afc;
    LockdownSession session(phone, model, starter_, config);
    if (c.in_session) {
      ASSERT_EQ(error_of(ask(session, kSession)), "") << c.keys;
    }
    EXPECT_EQ(error_of(ask(session, c.keys)), c.error)
        << c.keys << " in state " << static_cast<int>(c.state);
    if (!session.in_session())
      continue; // the value needs a session
    bool locked =
        c.state == State::screen_locked || c.state == State::since_boot;
    LockdownReply value = ask(session, "<key>Key</key><string>"
                                       "PasswordProtected</string><key>"
                                       "Request</key><string>GetValue"
                                       "</string>");
    ASSERT_TRUE(value.body.find("Value"));
    EXPECT_EQ(value.body.find("Value")->as_bool(), locked) << c.keys;
  }
}

// After a restart a phone with a passcode is before its first unlock again,
// until the passcode is entered; one without is usable at once.
TEST(LockStates, ARestartLocksOnlyAPhoneWithAPasscode) {
  for (bool passcode : {false, true}) {
    DeviceSetup setup;
    setup.udid = "restarted";
    std::string error;
    setup.values = *compose_default_domain(setup.udid, 0, 1, {}, &error);
    setup.passcode = passcode;
    std::vector<DeviceSetup> list;
    list.push_back(std::move(setup));
    DeviceModel model(std::move(list), nullptr);
    Device &phone = model.at(0);
    ASSERT_TRUE(model.attach(phone));
    EXPECT_FALSE(model.locked(phone));
    ASSERT_TRUE(model.reboot(phone));
    EXPECT_EQ(model.locked_since_boot(phone), passcode);
    EXPECT_EQ(model.locked(phone), passcode);
    model.set_locked(phone, false);
    EXPECT_FALSE(model.locked_since_boot(phone));
    EXPECT_FALSE(model.locked(phone));
    // The passcode stays: the next restart locks it again.
    ASSERT_TRUE(model.reboot(phone));
    EXPECT_EQ(model.locked_since_boot(phone), passcode);
  }
}

// Records what lockdown tells the rest of the phone.
class RecordedActivity final : public DeviceActivity {
public:
  void log(Device &, const std::string &process,
           const std::string &message) override {
    lines.push_back(process + ": " + message);
  }
  void post(Device &, const std::string &notification) override {
    posted.push_back(notification);
  }
  std::vector<std::string> lines;
  std::vector<std::string> posted;
};

TEST_F(Lockdown, ANewNameLastsAndIsAnnounced) {
  RecordedActivity activity;
  config_.activity = &activity;
  LockdownSession session(device(), model_, starter_, config_);
  ask(session, "<key>HostID</key><string>KNOWN</string>"
               "<key>Request</key><string>StartSession</string>");
  LockdownReply set = ask(session, "<key>Key</key><string>DeviceName</string>"
                                   "<key>Request</key><string>SetValue</string>"
                                   "<key>Value</key><string>Bench 7</string>");
  EXPECT_EQ(error_of(set), "");
  EXPECT_EQ(*set.body.find_string("Key"), "DeviceName");
  EXPECT_EQ(activity.posted,
            std::vector<std::string>{
                "com.apple.mobile.lockdown.device_name_changed"});

  // Every later answer has it, in a session or not, on any connection.
  LockdownSession other(device(), model_, starter_, config_);
  const char *by_key = "<key>Key</key><string>DeviceName</string>"
                       "<key>Request</key><string>GetValue</string>";
  EXPECT_EQ(ask(other, by_key).body.find("Value")->text(), "Bench 7");
  EXPECT_EQ(*ask(other, "<key>Request</key><string>GetValue</string>")
                 .body.find("Value")
                 ->find_string("DeviceName"),
            "Bench 7");
  EXPECT_EQ(*ask(session, "<key>Request</key><string>GetValue</string>")
                 .body.find("Value")
                 ->find_string("DeviceName"),
            "Bench 7");
  // Only this device's name changed.
  LockdownSession second(device(1), model_, starter_, config_);
  EXPECT_NE(ask(second, by_key).body.find("Value")->text(), "Bench 7");
}

TEST_F(Lockdown, SessionDomainsHaveTheKeysPhonesDocument) {
  LockdownSession session(device(), model_, starter_, config_);
  ask(session, "<key>HostID</key><string>KNOWN</string>"
               "<key>Request</key><string>StartSession</string>");
  struct Case {
    const char *domain;
    std::vector<const char *> keys;
  } cases[] = {
      {"com.apple.mobile.battery",
       {"BatteryCurrentCapacity", "BatteryIsCharging", "ExternalChargeCapable",
        "ExternalConnected", "FullyCharged", "GasGaugeCapability",
        "HasBattery"}},
      {"com.apple.international",
       {"Language", "Locale", "SupportedLanguages", "SupportedLocales"}},
      {"com.apple.disk_usage",
       {"TotalDiskCapacity", "AmountDataAvailable", "TotalDataCapacity",
        "TotalDataAvailable", "TotalSystemCapacity"}},
      {"com.apple.mobile.backup", {"WillEncrypt", "RequiresEncrypt"}},
      {"com.apple.mobile.iTunes", {"MinITunesVersion"}},
      {"com.apple.mobile.data_sync", {"Contacts", "Calendars", "Bookmarks"}},
  };
  for (const Case &c : cases) {
    LockdownReply reply =
        ask(session, std::string("<key>Domain</key><string>") + c.domain +
                         "</string><key>Request</key>"
                         "<string>GetValue</string>");
    const Value *values = reply.body.find("Value");
    ASSERT_TRUE(values) << c.domain;
    for (const char *key : c.keys)
      EXPECT_TRUE(values->find(key)) << c.domain << " " << key;
  }
}

// Values that go together on a phone: the hardware of the model named,
// the build of the release named, no release the model cannot run, the
// model's disk, addresses a phone has, and Developer Mode from iOS 16.
TEST(DefaultDomain, ValuesFitTogetherAsOnAPhone) {
  std::string error;
  auto compose = [&](std::vector<ValueOverride> overrides) {
    error.clear();
    return compose_default_domain("fit", 0, 1, overrides, &error);
  };
  auto stock = compose({});
  ASSERT_TRUE(stock) << error;
  EXPECT_EQ(*stock->find_string("HardwarePlatform"), "t8010");
  const std::string imei =
      *stock->find_string("InternationalMobileEquipmentIdentity");
  ASSERT_EQ(imei.size(), 15u);
  int sum = 0; // Luhn: the check digit makes the sum a multiple of 10
  for (std::size_t i = 0; i < imei.size(); ++i) {
    int digit = imei[imei.size() - 1 - i] - '0';
    if (i % 2 == 1)
      digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
    sum += digit;
  }
  EXPECT_EQ(sum % 10, 0) << imei;
  for (const char *key : {"FirmwareVersion", "MLBSerialNumber", "SIMStatus",
                          "BasebandStatus"})
    EXPECT_TRUE(stock->find_string(key)) << key;
  for (const char *key : {"WiFiAddress", "BluetoothAddress"}) {
    unsigned first = std::stoul(stock->find_string(key)->substr(0, 2), nullptr, 16);
    EXPECT_EQ(first & 0x02, 0u) << key << " is locally administered";
  }

  auto eleven = compose({{"ProductType", "iPhone12,1"},
                         {"ProductVersion", "17.4"}});
  ASSERT_TRUE(eleven) << error;
  EXPECT_EQ(*eleven->find_string("HardwareModel"), "N104AP");
  EXPECT_EQ(eleven->find_integer("ChipID"), 0x8030);
  EXPECT_EQ(*eleven->find_string("BuildVersion"), "21E219");
  EXPECT_FALSE(compose({{"ProductVersion", "17.4"}}));
  EXPECT_NE(error.find("iPhone 7 (iPhone9,1) runs iOS 10.0 to 15"),
            std::string::npos)
      << error;
  EXPECT_FALSE(compose({{"ProductVersion", "14.3"}}));
  EXPECT_NE(error.find("BuildVersion"), std::string::npos) << error;
  auto given = compose({{"ProductVersion", "14.3"}, {"BuildVersion", "18C66"}});
  ASSERT_TRUE(given) << error;
  EXPECT_EQ(*given->find_string("BuildVersion"), "18C66");
  auto own = compose({{"ProductType", "iPhone12,1"}, {"HardwareModel", "X"}});
  ASSERT_TRUE(own) << error;
  EXPECT_EQ(*own->find_string("HardwareModel"), "X");

  const std::filesystem::path here = ".";
  EXPECT_FALSE(domain_values("com.apple.security.mac.amfi", *stock, false, here));
  auto newer = compose({{"ProductType", "iPhone12,1"},
                        {"ProductVersion", "16.1"}});
  ASSERT_TRUE(newer) << error;
  auto amfi = domain_values("com.apple.security.mac.amfi", *newer, false, here);
  ASSERT_TRUE(amfi);
  EXPECT_FALSE(amfi->find("DeveloperModeStatus")->as_bool());
  auto disk = domain_values("com.apple.disk_usage", *stock, false, here);
  EXPECT_EQ(disk->find_integer("TotalDiskCapacity"), 32000000000);
  EXPECT_LE(*disk->find_integer("AmountDataAvailable"),
            *disk->find_integer("TotalDataCapacity"));
}

// The free space AFC and lockdown report: the host's, within the phone's.
TEST(PhoneDisk, IsNoMoreThanTheHostOrThePhoneHas) {
  DiskFigures roomy = phone_disk(32000000000, int64_t(1) << 50);
  EXPECT_EQ(roomy.system_capacity + roomy.data_capacity, 32000000000);
  EXPECT_LT(roomy.data_available, roomy.data_capacity);
  EXPECT_EQ(phone_disk(32000000000, 12345).data_available, 12345);
  EXPECT_EQ(phone_disk(32000000000, -1).data_available, 0);
}

TEST_F(Lockdown, SessionsSwitchTlsOnAndOff) {
  LockdownSession session(device(), model_, starter_, config_);
  LockdownReply started =
      ask(session, "<key>HostID</key><string>KNOWN</string>"
                   "<key>Request</key><string>StartSession</string>");
  EXPECT_EQ(started.after, LockdownReply::After::start_tls);
  EXPECT_TRUE(started.body.find("EnableSessionSSL")->as_bool());
  std::string id = *started.body.find_string("SessionID");
  EXPECT_EQ(
      error_of(ask(session, "<key>Request</key><string>StopSession</string>"
                            "<key>SessionID</key><string>other</string>")),
      "InvalidSessionID");
  LockdownReply stopped =
      ask(session, "<key>Request</key><string>StopSession</string>"
                   "<key>SessionID</key><string>" +
                       id + "</string>");
  EXPECT_EQ(error_of(stopped), "");
  EXPECT_EQ(*stopped.body.find_string("Result"), "Success");
  EXPECT_EQ(stopped.after, LockdownReply::After::stop_tls);
  EXPECT_FALSE(session.in_session());
}

TEST_F(Lockdown, PairingAcceptsCertificatesMadeForThisDeviceOnly) {
  HostIdentity host;
  auto record_for = [&](EVP_PKEY *key) {
    auto text = host.make_pair_record(key, "BUID", "02:00:00:00:00:00");
    EXPECT_TRUE(text);
    return plist::parse(*text)->value;
  };
  Value good = record_for(device().keys().key());
  EXPECT_EQ(check_pair_record(good, device().keys().key()), PairCheck::ok);

  // Certificates made for another device's key.
  PKey other = generate_rsa_key(1024);
  EXPECT_EQ(check_pair_record(record_for(other.get()), device().keys().key()),
            PairCheck::bad_certificates);

  // A host certificate from another root.
  HostIdentity stranger;
  Value mixed = good;
  Value foreign = plist::parse(*stranger.make_pair_record(device().keys().key(),
                                                          "BUID", ""))
                      ->value;
  mixed.set("HostCertificate", *foreign.find("HostCertificate"));
  EXPECT_EQ(check_pair_record(mixed, device().keys().key()),
            PairCheck::bad_certificates);

  Value no_host = good;
  no_host.erase("HostID");
  EXPECT_EQ(check_pair_record(no_host, device().keys().key()),
            PairCheck::missing_host_id);

  // Through lockdown the new HostID becomes trusted once the user has
  // answered the trust alert, which the first request finds on screen.
  LockdownSession session(device(), model_, starter_, config_);
  Value pair;
  pair.set("PairRecord", good);
  pair.set("Request", Value::string("Pair"));
  EXPECT_EQ(error_of(session.handle(pair)), "PairingDialogResponsePending");
  EXPECT_FALSE(model_.trusts(device(), host.host_id()));
  LockdownReply reply = session.handle(pair);
  EXPECT_EQ(error_of(reply), "");
  EXPECT_TRUE(reply.body.find("EscrowBag"));
  EXPECT_TRUE(model_.trusts(device(), host.host_id()));
}

// The host's half of a session's TLS over `fd`, presenting `certificate`
// (none when null); true when a byte went each way. `server` receives the
// certificate the device presented.
bool host_handshake(int fd, X509 *certificate, EVP_PKEY *key,
                    Certificate *server) {
  SSL_CTX *context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(context, 0);
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  if (certificate) {
    SSL_CTX_use_certificate(context, certificate);
    SSL_CTX_use_PrivateKey(context, key);
  }
  SSL *ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  char byte = 'x';
  bool ok = SSL_connect(ssl) == 1 && SSL_write(ssl, &byte, 1) == 1 &&
            SSL_read(ssl, &byte, 1) == 1;
  if (ok)
    server->reset(SSL_get1_peer_certificate(ssl));
  SSL_free(ssl);
  SSL_CTX_free(context);
  return ok;
}

TEST_F(Lockdown, SessionTlsUsesThePairingsCertificates) {
  HostIdentity host;
  Value record =
      plist::parse(*host.make_pair_record(device().keys().key(), "BUID", ""))
          ->value;
  PairingCertificates pem = certificates_of_record(record);
  PKey root_key = read_private_key_pem(record.find("RootPrivateKey")->text());
  PKey host_key = read_private_key_pem(record.find("HostPrivateKey")->text());
  Certificate root = read_certificate_pem(pem.root);
  Certificate host_certificate = read_certificate_pem(pem.host);
  HostIdentity stranger;
  Value foreign = plist::parse(*stranger.make_pair_record(device().keys().key(),
                                                          "BUID", ""))
                      ->value;
  Certificate foreign_root =
      read_certificate_pem(certificates_of_record(foreign).root);
  PKey foreign_key =
      read_private_key_pem(foreign.find("RootPrivateKey")->text());

  struct Case {
    const char *name;
    bool device_kept_pairing;
    X509 *presented;
    EVP_PKEY *key;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"root certificate, as libimobiledevice", true, root.get(),
       root_key.get(), true},
      {"host certificate, as other hosts", true, host_certificate.get(),
       host_key.get(), true},
      {"another host's certificate", true, foreign_root.get(),
       foreign_key.get(), false},
      {"no certificate", true, nullptr, nullptr, false},
      {"a pairing the device forgot", false, root.get(), root_key.get(), false},
  };
  for (const Case &c : cases) {
    SessionCertificates session = read_session_certificates(
        c.device_kept_pairing ? std::optional<PairingCertificates>(pem)
                              : std::nullopt);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    bool device_ok = false;
    std::thread device_side([&] {
      Channel channel(fds[0]);
      char byte;
      device_ok = channel.start_tls(device().keys().tls_context(),
                                    device().keys().key(), session) &&
                  channel.read_exact(&byte, 1) == IoResult::ok &&
                  channel.write_all(&byte, 1) == IoResult::ok;
      ::shutdown(fds[0], SHUT_RDWR);
    });
    Certificate server;
    bool host_ok = host_handshake(fds[1], c.presented, c.key, &server);
    device_side.join();
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(device_ok, c.accepted) << c.name;
    EXPECT_EQ(host_ok, c.accepted) << c.name;
    // The device shows the certificate the host made for it.
    if (host_ok) {
      EXPECT_EQ(X509_cmp(server.get(), session.device.get()), 0) << c.name;
    }
  }
}

TEST(TrustDialog, AnswersPendingThenWhatTheUserChose) {
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start{};
  struct Case {
    const char *name;
    TrustDialogSetting setting;
    std::vector<int> request_ms; // when each Pair request comes
    std::vector<TrustAnswer> answers;
  };
  const auto pending = TrustAnswer::pending;
  const auto trusted = TrustAnswer::trusted;
  const auto denied = TrustAnswer::denied;
  const std::vector<Case> cases = {
      {"at once", {0, {}, false}, {0, 0}, {trusted, trusted}},
      {"one pending", {1, {}, false}, {0, 0, 0}, {pending, trusted, pending}},
      {"two pending", {2, {}, false}, {0, 0, 0}, {pending, pending, trusted}},
      {"denied", {1, {}, true}, {0, 0}, {pending, denied}},
      {"for a time",
       {1, milliseconds(500), false},
       {0, 100, 499, 500, 600},
       {pending, pending, pending, trusted, pending}},
  };
  for (const Case &c : cases) {
    TrustDialog dialog;
    for (std::size_t i = 0; i < c.answers.size(); ++i)
      EXPECT_EQ(dialog.answer(c.setting, start + milliseconds(c.request_ms[i])),
                c.answers[i])
          << c.name << ", request " << i;
  }
}

} // namespace
} // namespace lumafex_vdevice

namespace {

lumafex_vdevice::ParsedOptions parsed(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(),
                   {"--socket", "/tmp/s", "--afc-root", "/tmp"});
  return lumafex_vdevice::parse_options(arguments);
}

} // namespace

TEST(Options, ValuesCountInTheOrderGivenAndALaterOptionWins) {
  lumafex_vdevice::ParsedOptions result =
      parsed({"--value", "ProductVersion=15.0", "--product-version", "16.1",
              "--value=DeviceName=A=B", "--udid", "first", "--udid=second",
              "--fault", "silent-tls", "--fault", "stall-after=9", "--wifi"});
  ASSERT_EQ(result.outcome, lumafex_vdevice::ParsedOptions::Outcome::run)
      << result.error;
  const lumafex_vdevice::Options &o = result.options;
  EXPECT_EQ(o.values, (std::vector<lumafex_vdevice::ValueOverride>{
                          {"ProductVersion", "15.0"},
                          {"ProductVersion", "16.1"},
                          {"DeviceName", "A=B"}}));
  EXPECT_EQ(o.udid, "second");
  EXPECT_TRUE(o.faults.silent_tls);
  EXPECT_EQ(o.faults.stall_after, 9);
  EXPECT_TRUE(o.wifi);
  EXPECT_FALSE(o.numbered);
}

TEST(Options, HelpAndMistakes) {
  EXPECT_EQ(lumafex_vdevice::parse_options({"--help"}).outcome,
            lumafex_vdevice::ParsedOptions::Outcome::help);
  struct Case {
    std::vector<std::string> arguments;
    const char *error;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"extra"}, "unexpected argument extra"},
      {{"--devices"}, "--devices needs a value"},
      {{"--locked=yes"}, "--locked takes no value"},
      {{"--devices", "0"},
       "--devices expects a number from 1 to 1000, not '0'"},
  };
  for (const Case &c : cases) {
    lumafex_vdevice::ParsedOptions result = parsed(c.arguments);
    EXPECT_EQ(result.outcome, lumafex_vdevice::ParsedOptions::Outcome::error);
    EXPECT_EQ(result.error, c.error);
  }
  EXPECT_EQ(lumafex_vdevice::parse_options({"--afc-root", "/tmp"}).error,
            "--socket PATH is required");
}

// The virtual device's own logic where the acceptance tests cannot point at
// the fault: the plist reader on odd input, the usbmux request decoding,
// lockdown's answers in each device state, and the check of pairing
// certificates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_model.h"
#include "device_values.h"
#include "lockdown_service.h"
#include "pairing.h"
#include "plist_xml.h"
#include "usbmux_protocol.h"

namespace vdevice {
namespace {

using plist::Value;

std::string doc(const std::string &inner) {
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"x\" \"y\">\n"
         "<plist version=\"1.0\">" +
         inner + "</plist>";
}

TEST(PlistXml, ReadsWhatHostsWrite) {
  auto value = plist::parse_xml(
      doc("<dict>\n\t<key>S</key>\t<string>a &amp; b &lt;c&gt; &#x263A;&#65;"
          "<![CDATA[<raw>&amp;]]></string>\n"
          "<!-- a comment --><key>I</key><integer>-42</integer>"
          "<key>U</key><integer>18446744073709551615</integer>"
          "<key>D</key><data>\n\taGVs\n\tbG8=\n</data>"
          "<key>T</key><true/><key>F</key><false/>"
          "<key>E</key><string/><key>A</key><array><dict/><array/></array>"
          "</dict>"));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value->find_string("S"), "a & b <c> \xE2\x98\xBA"
                                      "A<raw>&amp;");
  EXPECT_EQ(value->find_integer("I"), -42);
  EXPECT_EQ(value->find("U")->magnitude(), 18446744073709551615ull);
  EXPECT_FALSE(value->find_integer("U")); // does not fit a signed value
  EXPECT_EQ(value->find("D")->text(), "hello");
  EXPECT_TRUE(value->find("T")->as_bool());
  EXPECT_FALSE(value->find("F")->as_bool());
  EXPECT_EQ(*value->find_string("E"), "");
  EXPECT_EQ(value->find("A")->items().size(), 2u);
  // Replies are built from these values: the writer must give them back.
  EXPECT_EQ(plist::parse_xml(plist::to_xml(*value)), value);
}

TEST(PlistXml, RefusesMalformedDocuments) {
  std::string deep;
  for (int i = 0; i < plist::kMaxDepth + 1; ++i)
    deep += "<array>";
  for (int i = 0; i < plist::kMaxDepth + 1; ++i)
    deep += "</array>";
  const std::vector<std::string> bad = {
      "",
      "plain text",
      doc("<dict><key>a</key></dict>"),            // key without value
      doc("<dict><string>x</string></dict>"),      // value without key
      doc("<dict><key>a</key><string>x</string>"), // unclosed
      doc("<string>x</strin>"),                    // mismatched close
      doc("<string>a<b/></string>"),               // markup in text
      doc("<string>&bogus;</string>"),             // unknown entity
      doc("<string>&#0;</string>"),                // NUL by reference
      doc("<string>&#xD800;</string>"),            // a lone surrogate
      doc("<string>&#x110000;</string>"),          // beyond Unicode
      doc("<integer>12a</integer>"),
      doc("<integer>99999999999999999999</integer>"), // overflows 64 bits
      doc("<integer>-9223372036854775809</integer>"),
      doc("<integer></integer>"),
      doc("<real>1.5x</real>"),
      doc("<data>a===</data>"),
      doc("<data>ab!c</data>"),
      doc("<true>yes</true>"),
      doc("<unknown/>"),
      doc("<string>x</string><string>y</string>"), // two roots
      doc("<string>x</string>") + "trailing",
      "<!DOCTYPE x [<!ENTITY e 'boom'>]><plist><string>&e;</string></plist>",
      doc(deep),
  };
  for (const std::string &text : bad)
    EXPECT_FALSE(plist::parse_xml(text)) << text;
  // One level less than the limit is fine.
  EXPECT_TRUE(plist::parse_xml(doc(deep.substr(7, deep.size() - 15))));
}

TEST(PlistXml, Base64) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {std::string("\0\xff", 2), "AP8="},
  };
  for (const auto &[bytes, text] : cases) {
    EXPECT_EQ(plist::base64_encode(bytes), text);
    EXPECT_EQ(plist::base64_decode(text), bytes);
  }
  EXPECT_FALSE(plist::base64_decode("Z"));      // a lone sextet
  EXPECT_FALSE(plist::base64_decode("Zg==Zg")); // data after padding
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
      "<key>MessageType</key><string>SavePairRecord</string>"
      "<key>PairRecordID</key><string>x</string>"
      "<key>PairRecordData</key><string>not data</string>",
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
  // libusbmuxd inserts the dash into 24-character serials itself.
  EXPECT_EQ(*p.find_string("SerialNumber"), "00008030001A2D3E0C12802E");
}

// One device, trusting "KNOWN", and a session over it.
class Lockdown : public ::testing::Test {
protected:
  Lockdown() : model_(setups(), nullptr) { model_.attach(device()); }

  static std::vector<DeviceSetup> setups() {
    DeviceSetup setup;
    setup.udid = "unit";
    std::string error;
    setup.values = *compose_default_domain("unit", 0, 1, {}, &error);
    setup.trusted_hosts = {"KNOWN"};
    std::vector<DeviceSetup> list;
    list.push_back(std::move(setup));
    return list;
  }
  Device &device() { return model_.at(0); }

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
  LockdownConfig config_{true, "."};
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
      {"<key>Domain</key><string>com.apple.mobile.battery</string>"
       "<key>Key</key><string>BatteryCurrentCapacity</string>"
       "<key>Request</key><string>GetValue</string>",
       false, false, ""},
      {"<key>HostID</key><string>KNOWN</string>"
       "<key>Request</key><string>StartSession</string>",
       false, false, ""},
      {"<key>HostID</key><string>STRANGER</string>"
       "<key>Request</key><string>StartSession</string>",
       false, false, "InvalidHostID"},
      {"<key>PairRecord</key><dict><key>HostID</key><string>STRANGER</string>"
       "</dict><key>Request</key><string>ValidatePair</string>",
       false, false, "InvalidHostID"},
      {"<key>PairRecord</key><dict><key>HostID</key><string>KNOWN</string>"
       "</dict><key>Request</key><string>ValidatePair</string>",
       false, false, ""},
      {"<key>Request</key><string>StartService</string>"
       "<key>Service</key><string>com.apple.afc</string>",
       false, false, "SessionInactive"},
      {"<key>Request</key><string>StartService</string>"
       "<key>Service</key><string>com.apple.afc</string>",
       false, true, ""},
      {"<key>Request</key><string>StartService</string>"
       "<key>Service</key><string>com.apple.afc</string>",
       true, true, "PasswordProtected"},
      {"<key>Request</key><string>StartService</string>"
       "<key>Service</key><string>com.apple.crashreportcopymobile</string>",
       true, true, "PasswordProtected"},
      {"<key>Request</key><string>StartService</string>"
       "<key>Service</key><string>com.apple.crashreportmover</string>",
       true, true, ""},
      {"<key>Request</key><string>StartService</string>"
       "<key>Service</key><string>com.apple.nope</string>",
       false, true, "InvalidService"},
      {"<key>PairRecord</key><dict/><key>Request</key><string>Pair</string>",
       true, false, "PasswordProtected"},
      {"<key>PairRecord</key><dict><key>HostID</key><string>H</string></dict>"
       "<key>Request</key><string>Pair</string>",
       false, false, "InvalidPairRecord"},
      {"<key>Request</key><string>Frobnicate</string>", false, false,
       "InvalidRequest"},
      {"<key>NoRequest</key><string>x</string>", false, false,
       "InvalidRequest"},
  };
  for (const Case &c : cases) {
    model_.set_locked(device(), c.locked);
    LockdownSession session(device(), model_, starter_, config_);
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
  EXPECT_EQ(stopped.after, LockdownReply::After::stop_tls);
  EXPECT_FALSE(session.in_session());
}

TEST_F(Lockdown, PairingAcceptsCertificatesMadeForThisDeviceOnly) {
  HostIdentity host;
  auto record_for = [&](EVP_PKEY *key) {
    auto text = host.make_pair_record(key, "BUID", "02:00:00:00:00:00");
    EXPECT_TRUE(text);
    return *plist::parse_xml(*text);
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
  Value foreign = *plist::parse_xml(
      *stranger.make_pair_record(device().keys().key(), "BUID", ""));
  mixed.set("HostCertificate", *foreign.find("HostCertificate"));
  EXPECT_EQ(check_pair_record(mixed, device().keys().key()),
            PairCheck::bad_certificates);

  Value no_host = good;
  no_host.erase("HostID");
  EXPECT_EQ(check_pair_record(no_host, device().keys().key()),
            PairCheck::missing_host_id);

  // Through lockdown the new HostID becomes trusted.
  LockdownSession session(device(), model_, starter_, config_);
  Value pair;
  pair.set("PairRecord", good);
  pair.set("Request", Value::string("Pair"));
  LockdownReply reply = session.handle(pair);
  EXPECT_EQ(error_of(reply), "");
  EXPECT_TRUE(reply.body.find("EscrowBag"));
  EXPECT_TRUE(model_.trusts(device(), host.host_id()));
}

} // namespace
} // namespace vdevice

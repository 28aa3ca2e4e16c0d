// SPDX-License-Identifier: LGPL-2.1-or-later
// The services every phone has beyond files, apps and diagnostics, over
// socket pairs: each answers as the peers' clients read it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "device_model.h"
#include "lockdown_domains.h"
#include "net/socket_io.h"
#include "plist_codec.h"
#include "service_connection.h"
#include "services/heartbeat.h"
#include "services/mobilebackup2.h"
#include "services/mobilesync.h"
#include "services/os_trace_relay.h"
#include "services/profiles.h"
#include "services/quiet_services.h"
#include "services/springboard.h"
#include "services/webinspector.h"

namespace lumafex_vdevice {
namespace {

using plist::Value;

Value array_of(std::initializer_list<Value> items) {
  Value array = Value::array();
  for (const Value &item : items)
    array.push(item);
  return array;
}

Value dict_of(std::initializer_list<std::pair<const char *, Value>> items) {
  Value dict;
  for (const auto &[key, value] : items)
    dict.set(key, value);
  return dict;
}

Value text(const char *value) { return Value::string(value); }

uint32_t le32(const std::string &bytes, std::size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}
uint16_t le16(const std::string &bytes, std::size_t at) {
  uint16_t value = 0;
  std::memcpy(&value, bytes.data() + at, 2);
  return value;
}

std::vector<DeviceSetup> one_device() {
  DeviceSetup setup;
  setup.udid = "trace-unit";
  std::string error;
  setup.values = *compose_default_domain(setup.udid, 0, 1, {}, &error);
  std::vector<DeviceSetup> list;
  list.push_back(std::move(setup));
  return list;
}

// Reads os_trace_relay's framing: an answer (1, big-endian length, plist)
// or an entry (2, little-endian length, entry).
struct TraceMessage {
  int kind = 0;
  std::string body;
};
TraceMessage read_trace(int fd) {
  unsigned char head[5];
  TraceMessage message;
  if (read_exact(fd, head, 5) != IoResult::ok)
    return message;
  message.kind = head[0];
  uint32_t length = head[0] == 1 ? (uint32_t(head[1]) << 24 |
                                    uint32_t(head[2]) << 16 |
                                    uint32_t(head[3]) << 8 | head[4])
                                 : (uint32_t(head[4]) << 24 |
                                    uint32_t(head[3]) << 16 |
                                    uint32_t(head[2]) << 8 | head[1]);
  message.body.resize(length);
  EXPECT_EQ(read_exact(fd, message.body.data(), length), IoResult::ok);
  return message;
}

// What idevicesyslog reads of an entry: the fields of its 0x81-byte
// header, then the strings it says are there.
struct DecodedEntry {
  uint32_t pid;
  std::string process, image, message;
};
DecodedEntry decode_entry(const std::string &body) {
  EXPECT_GE(body.size(), 0x81u);
  EXPECT_EQ(body[0], 2);
  EXPECT_EQ(le32(body, 5), 0x81u);
  DecodedEntry entry;
  entry.pid = le32(body, 9);
  uint16_t process_length = le16(body, 37);
  uint16_t image_length = le16(body, 107);
  uint32_t message_length = le32(body, 109);
  EXPECT_EQ(body.size(), 0x81u + process_length + image_length +
                             message_length);
  entry.process = std::string(body.c_str() + 0x81);
  entry.image = std::string(body.c_str() + 0x81 + process_length);
  entry.message =
      std::string(body.c_str() + 0x81 + process_length + image_length);
  return entry;
}

TEST(OsTraceRelay, StreamsTheLogInTheFormThePeersDecode) {
  DeviceModel model(one_device(), nullptr);
  Device &phone = model.at(0);
  SyslogHub hub({"Jan  1 00:00:00 Old kernel[0] <Notice>: recorded"});
  ServiceConnection pids(
      [&](int fd) { serve_os_trace_relay(fd, hub, phone, "Virtual-iPhone"); });
  pids.send(dict_of({{"Request", text("PidList")}}), plist::Format::binary);
  TraceMessage list = read_trace(pids.fd());
  ASSERT_EQ(list.kind, 1);
  auto answer = plist::parse(list.body);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer->value.find_string("Status"), "RequestSuccessful");
  const Value *lockdownd = answer->value.find("Payload")->find(
      std::to_string(syslog_process_id("lockdownd")));
  ASSERT_TRUE(lockdownd);
  EXPECT_EQ(*lockdownd->find_string("ProcessName"), "lockdownd");

  // One client for every process, one for lockdownd's pid only.
  ServiceConnection all(
      [&](int fd) { serve_os_trace_relay(fd, hub, phone, "Virtual-iPhone"); });
  ServiceConnection one(
      [&](int fd) { serve_os_trace_relay(fd, hub, phone, "Virtual-iPhone"); });
  all.send(dict_of({{"Pid", Value::integer(0xFFFFFFFF)},
                    {"Request", text("StartActivity")}}),
           plist::Format::binary);
  one.send(dict_of({{"Pid", Value::integer(syslog_process_id("lockdownd"))},
                    {"Request", text("StartActivity")}}));
  for (const ServiceConnection *client : {&all, &one}) {
    TraceMessage started = read_trace(client->fd());
    ASSERT_EQ(started.kind, 1);
    EXPECT_EQ(*plist::parse(started.body)->value.find_string("Status"),
              "RequestSuccessful");
  }
  DecodedEntry recorded = decode_entry(read_trace(all.fd()).body);
  EXPECT_EQ(recorded.pid, 0u);
  EXPECT_EQ(recorded.process, "/kernel");
  EXPECT_EQ(recorded.message, "recorded");
  EXPECT_EQ(decode_entry(read_trace(all.fd()).body).message,
            "client connected");
  // The other client's "client connected" may come before or after: both
  // are os_trace_relay's, which `one` does not want.
  hub.publish(phone, "Virtual-iPhone", "lockdownd", "GetValue: done");
  DecodedEntry logged;
  do {
    TraceMessage next = read_trace(all.fd());
    ASSERT_EQ(next.kind, 2);
    logged = decode_entry(next.body);
  } while (logged.message == "client connected");
  EXPECT_EQ(logged.pid, syslog_process_id("lockdownd"));
  EXPECT_EQ(logged.process, "/usr/libexec/lockdownd");
  EXPECT_EQ(logged.image, logged.process);
  EXPECT_EQ(logged.message, "GetValue: done");
  DecodedEntry filtered = decode_entry(read_trace(one.fd()).body);
  EXPECT_EQ(filtered.message, "GetValue: done");
}

TEST(OsTraceRelay, ReadsRecordedLinesAsTheirProcesses) {
  LogEntry entry = recorded_log_entry(
      "Jan  2 15:04:05 Phone SpringBoard[57] <Notice>: Locked", "Host");
  EXPECT_EQ(entry.process, "SpringBoard");
  EXPECT_EQ(entry.pid, 57u);
  EXPECT_EQ(entry.message, "Locked");
  LogEntry odd = recorded_log_entry("not a syslog line", "Host");
  EXPECT_EQ(odd.process, "syslogd");
  EXPECT_EQ(odd.message, "not a syslog line");
}

// A DeviceLink client: the device's version exchange answered.
void exchange_versions(const ServiceConnection &client, int64_t major,
                       int64_t minor) {
  auto offer = client.receive_any();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->value, array_of({text("DLMessageVersionExchange"),
                                    Value::integer(major),
                                    Value::integer(minor)}));
  client.send(array_of({text("DLMessageVersionExchange"), text("DLVersionsOk"),
                        Value::integer(major)}));
  auto ready = client.receive_any();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->value, array_of({text("DLMessageDeviceReady")}));
}

Value process_message(Value body) {
  return array_of({text("DLMessageProcessMessage"), std::move(body)});
}

TEST(MobileBackup2, AgreesOnAVersionAndRefusesTheBackupInAPhonesWords) {
  for (bool locked : {false, true}) {
    ServiceConnection client(
        [locked](int fd) { serve_mobilebackup2(fd, [locked] { return locked; }); });
    exchange_versions(client, 300, 0);
    client.send(process_message(dict_of(
        {{"MessageName", text("Hello")},
         {"SupportedProtocolVersions",
          array_of({Value::real(2.0), Value::real(2.1)})}})));
    Value hello = client.receive_any()->value.items().at(1);
    EXPECT_EQ(hello.find_integer("ErrorCode"), 0);
    EXPECT_EQ(hello.find("ProtocolVersion")->as_real(), 2.1);
    client.send(process_message(
        dict_of({{"MessageName", text("Hello")},
                 {"SupportedProtocolVersions", array_of({Value::real(3.0)})}})));
    EXPECT_EQ(client.receive_any()->value.items().at(1).find_integer("ErrorCode"),
              1);

    client.send(process_message(dict_of({{"MessageName", text("Backup")},
                                          {"TargetIdentifier", text("X")}})));
    Value refused = client.receive_any()->value.items().at(1);
    EXPECT_EQ(refused.find_integer("ErrorCode"), locked ? 208 : 1);
    EXPECT_EQ(*refused.find_string("ErrorDescription"),
              locked ? "Device locked (MBErrorDomain/208)"
                     : "Error copying keychain data (MBErrorDomain/1)");
    client.send(array_of({text("DLMessageDisconnect"),
                          text("___EmptyParameterString___")}));
    EXPECT_TRUE(client.ended_by_device());
  }
}

TEST(MobileSync, SyncsAKnownDataClassWithNoRecordsAndRefusesOthers) {
  ServiceConnection newer([](int fd) { serve_mobilesync(fd, true); });
  exchange_versions(newer, 400, 100);
  ServiceConnection client([](int fd) { serve_mobilesync(fd, false); });
  exchange_versions(client, 300, 100);
  auto ask = [&](Value message) {
    client.send(message);
    auto reply = client.receive_any();
    return reply ? reply->value : Value();
  };
  Value sync = ask(array_of({text("SDMessageSyncDataClassWithDevice"),
                             text("com.apple.Contacts"), text("---"),
                             text("2027-01-04"), Value::integer(106),
                             text("___EmptyParameterString___")}));
  ASSERT_EQ(sync.items().size(), 6u);
  EXPECT_EQ(sync.items()[0].text(), "SDMessageSyncDataClassWithComputer");
  EXPECT_EQ(sync.items()[4].text(), "SDSyncTypeSlow");
  EXPECT_EQ(sync.items()[5].as_int64(), 106);
  Value records = ask(array_of({text("SDMessageGetAllRecordsFromDevice"),
                                text("com.apple.Contacts")}));
  EXPECT_EQ(records.items().at(0).text(), "SDMessageProcessChanges");
  EXPECT_TRUE(records.items().at(2).items().empty());
  EXPECT_FALSE(records.items().at(3).as_bool());
  Value finished = ask(array_of({text("SDMessageFinishSessionOnDevice"),
                                 text("com.apple.Contacts")}));
  EXPECT_EQ(finished.items().at(0).text(), "SDMessageDeviceFinishedSession");
  Value refused = ask(array_of({text("SDMessageSyncDataClassWithDevice"),
                                text("com.example.Nope"), text("---"),
                                text("a"), Value::integer(106), text("")}));
  EXPECT_EQ(refused.items().at(0).text(),
            "SDMessageRefuseToSyncDataClassWithComputer");
}

TEST(Profiles, ConfigurationAndProvisioningProfilesComeAndGo) {
  ProfileStore store;
  ServiceConnection mc([&](int fd) { serve_mcinstall(fd, store); });
  auto ask = [](const ServiceConnection &client, const Value &request) {
    client.send(request);
    auto reply = client.receive();
    return reply ? reply->value : Value();
  };
  Value empty = ask(mc, dict_of({{"RequestType", text("GetProfileList")}}));
  EXPECT_EQ(*empty.find_string("Status"), "Acknowledged");
  EXPECT_TRUE(empty.find("OrderedIdentifiers")->items().empty());

  Value profile = dict_of({{"PayloadDisplayName", text("Proxy CA")},
                           {"PayloadIdentifier", text("org.example.ca")},
                           {"PayloadUUID", text("B300-05CC")},
                           {"PayloadVersion", Value::integer(1)}});
  Value installed = ask(
      mc, dict_of({{"RequestType", text("InstallProfile")},
                   {"Payload", Value::data(plist::write(
                                   profile, plist::Format::xml))}}));
  EXPECT_EQ(*installed.find_string("Status"), "Acknowledged");
  Value listed = ask(mc, dict_of({{"RequestType", text("GetProfileList")}}));
  EXPECT_EQ(listed.find("OrderedIdentifiers")->items().at(0).text(),
            "org.example.ca");
  EXPECT_EQ(*listed.find("ProfileMetadata")
                 ->find("org.example.ca")
                 ->find_string("PayloadUUID"),
            "B300-05CC");
  Value bad = ask(mc, dict_of({{"RequestType", text("InstallProfile")},
                               {"Payload", Value::data("not a profile")}}));
  EXPECT_EQ(*bad.find_string("Status"), "Error");
  Value removed = ask(
      mc, dict_of({{"RequestType", text("RemoveProfile")},
                   {"ProfileIdentifier",
                    Value::data(plist::write(
                        dict_of({{"PayloadIdentifier", text("org.example.ca")}}),
                        plist::Format::binary))}}));
  EXPECT_EQ(*removed.find_string("Status"), "Acknowledged");
  EXPECT_TRUE(store.configuration().empty());

  ServiceConnection mis([&](int fd) { serve_misagent(fd, store); });
  Value none = ask(mis, dict_of({{"MessageType", text("CopyAll")},
                                 {"ProfileType", text("Provisioning")}}));
  EXPECT_EQ(none.find_integer("Status"), 0);
  EXPECT_TRUE(none.find("Payload")->items().empty());
  ask(mis, dict_of({{"MessageType", text("Install")},
                    {"Profile", Value::data("0\x82signed UUID-1 profile")},
                    {"ProfileType", text("Provisioning")}}));
  Value one = ask(mis, dict_of({{"MessageType", text("Copy")},
                                {"ProfileType", text("Provisioning")}}));
  ASSERT_EQ(one.find("Payload")->items().size(), 1u);
  EXPECT_EQ(one.find("Payload")->items()[0].text(), "0\x82signed UUID-1 profile");
  ask(mis, dict_of({{"MessageType", text("Remove")},
                    {"ProfileID", text("UUID-1")},
                    {"ProfileType", text("Provisioning")}}));
  EXPECT_TRUE(store.provisioning().empty());
}

TEST(SpringBoard, ShowsEveryAppOnTheHomeScreen) {
  std::vector<App> apps;
  for (int i = 0; i < 30; ++i)
    apps.push_back(App{app_attributes({"com.test.app" + std::to_string(i),
                                       "App " + std::to_string(i), "1"},
                                      i % 2 == 0),
                       {}});
  AppCatalog catalog(std::move(apps));
  Value state = icon_state(catalog);
  // The dock, a full page and the rest.
  ASSERT_EQ(state.items().size(), 3u);
  EXPECT_EQ(state.items()[0].items().size(), 4u);
  EXPECT_EQ(state.items()[1].items().size(), 24u);
  EXPECT_EQ(state.items()[2].items().size(), 2u);
  EXPECT_EQ(*state.items()[2].items()[1].find_string("displayIdentifier"),
            "com.test.app29");

  ServiceConnection client([&](int fd) { serve_springboard(fd, catalog); });
  client.send(dict_of({{"bundleId", text("com.test.app1")},
                       {"command", text("getIconPNGData")}}),
              plist::Format::binary);
  Value icon = client.receive()->value;
  EXPECT_EQ(icon.find("pngData")->text().substr(1, 3), "PNG");
  client.send(dict_of({{"command", text("getIconState")},
                       {"formatVersion", text("2")}}));
  EXPECT_EQ(client.receive_any()->value, state);
  client.send(dict_of({{"command", text("frobnicate")}}));
  EXPECT_TRUE(client.ended_by_device());
}

TEST(Heartbeat, AsksAtOnceAndAgainEachIntervalUntilTheHostCloses) {
  ServiceConnection client(
      [](int fd) { serve_heartbeat(fd, std::chrono::milliseconds(20)); });
  for (int round = 0; round < 3; ++round) {
    auto marco = client.receive();
    ASSERT_TRUE(marco);
    EXPECT_EQ(*marco->value.find_string("Command"), "Marco");
    EXPECT_TRUE(marco->value.find("SupportsSleepyTime")->as_bool());
    if (round == 0) // answered or not, the next question comes
      client.send(dict_of({{"Command", text("Polo")}}));
  }
  client.hang_up(); // returns once the service has seen the end
}

TEST(WebInspector, ReportsAPhoneWithNothingToInspect) {
  ServiceConnection client([](int fd) { serve_webinspector(fd); });
  client.send(dict_of(
      {{"__argument", dict_of({{"WIRConnectionIdentifierKey", text("c")}})},
       {"__selector", text("_rpc_reportIdentifier:")}}));
  std::vector<std::string> selectors;
  for (int i = 0; i < 3; ++i)
    selectors.push_back(*client.receive()->value.find_string("__selector"));
  EXPECT_EQ(selectors, (std::vector<std::string>{
                           "_rpc_reportCurrentState:",
                           "_rpc_reportConnectedDriverList:",
                           "_rpc_reportConnectedApplicationList:"}));
  client.send(dict_of({{"__argument", Value()},
                       {"__selector", text("_rpc_getConnectedApplications:")}}));
  Value list = client.receive()->value;
  EXPECT_TRUE(list.find("__argument")
                  ->find("WIRApplicationDictionaryKey")
                  ->keys()
                  .empty());
}

TEST(AssertionAgent, AnswersEachAssertion) {
  ServiceConnection client([](int fd) { serve_assertion_agent(fd); });
  client.send(dict_of({{"AssertionNameKey", text("test")},
                       {"AssertionTimeoutKey", Value::integer(10)},
                       {"AssertionTypeKey", text("PreventUserIdleSystemSleep")},
                       {"CommandKey", text("CommandCreateAssertion")}}));
  Value answer = client.receive()->value;
  EXPECT_EQ(*answer.find_string("CommandKey"), "CommandCreateAssertion");
  EXPECT_EQ(*answer.find_string("Status"), "Success");
}

} // namespace
} // namespace lumafex_vdevice

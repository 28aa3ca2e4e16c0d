// SPDX-License-Identifier: LGPL-2.1-or-later
// The diagnostics relay's answers and when it acts on the device's power,
// and the image mounter of a phone without a developer image, over socket
// pairs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lockdown_domains.h"
#include "net/socket_io.h"
#include "plist_codec.h"
#include "service_connection.h"
#include "services/diagnostics_relay.h"
#include "services/image_mounter.h"

namespace lumafex_vdevice {
namespace {

using plist::Value;

Value device_values(const std::string &version = "15.8.3") {
  std::string error;
  // An iPhone 11 runs every release these tests name.
  auto values = compose_default_domain(
      "diag-unit", 0, 1,
      {{"ProductType", "iPhone12,1"}, {"ProductVersion", version}}, &error);
  EXPECT_TRUE(values) << error;
  return values ? *values : Value();
}

Value request(const std::string &name) {
  Value body;
  body.set("Request", Value::string(name));
  return body;
}

TEST(DiagnosticsRelay, AnswersWhatItKnowsAndSaysSoOtherwise) {
  Value gestalt = request("MobileGestalt");
  gestalt.set("MobileGestaltKeys",
              strings({"ProductType", "WifiAddress", "NoSuchKey"}));
  auto answer = diagnostics_answer(gestalt, device_values());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer->find_string("Status"), "Success");
  const Value &values = *answer->find("Diagnostics")->find("MobileGestalt");
  EXPECT_EQ(values.keys(),
            (std::vector<std::string>{"ProductType", "WifiAddress", "Status"}));
  EXPECT_EQ(values.find("WifiAddress")->text(),
            *device_values().find_string("WiFiAddress"));
  // iOS 17.4 stopped answering it.
  auto late = diagnostics_answer(gestalt, device_values("17.4"));
  EXPECT_EQ(
      *late->find("Diagnostics")->find("MobileGestalt")->find_string("Status"),
      "MobileGestaltDeprecated");

  struct Case {
    Value request;
    const char *status;
    const char *diagnostics; // the key under Diagnostics, "" for none
  };
  Value by_class = request("IORegistry");
  by_class.set("EntryClass", Value::string("IOPMPowerSource"));
  Value by_name = request("IORegistry");
  by_name.set("EntryName", Value::string("AppleARMPMUCharger"));
  Value other_entry = request("IORegistry");
  other_entry.set("EntryName", Value::string("AppleH1CamIn"));
  Value storage = request("IORegistry");
  storage.set("EntryName", Value::string("ASPStorage"));
  storage.set("EntryClass", Value::string("")); // as idevicediagnostics sends
  auto plane = [](const char *name) {
    Value body = request("IORegistry");
    body.set("CurrentPlane", Value::string(name));
    return body;
  };
  const std::vector<Case> cases = {
      {by_class, "Success", "IORegistry"},
      {by_name, "Success", "IORegistry"},
      {storage, "Success", "IORegistry"},
      {other_entry, "Failure", ""},
      {plane("IOService"), "Success", "IORegistry"},
      {plane("IODeviceTree"), "Success", "IORegistry"},
      {plane("IOPower"), "Success", "IORegistry"},
      {plane(""), "Success", "IORegistry"},
      {plane("IOUSB"), "Failure", ""},
      {request("GasGauge"), "Success", "GasGauge"},
      {request("All"), "Success", "WiFi"},
      {request("Sleep"), "Success", ""},
      {request("Frobnicate"), "UnknownRequest", ""},
      {Value(), "UnknownRequest", ""},
  };
  for (const Case &c : cases) {
    auto reply = diagnostics_answer(c.request, device_values());
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply->find_string("Status"), c.status) << c.status;
    const Value *diagnostics = reply->find("Diagnostics");
    EXPECT_EQ(diagnostics != nullptr, *c.diagnostics != '\0');
    if (diagnostics) {
      EXPECT_TRUE(diagnostics->find(c.diagnostics)) << c.diagnostics;
    }
  }
  EXPECT_EQ(diagnostics_answer(by_name, device_values())
                ->find("Diagnostics")
                ->find("IORegistry")
                ->find_integer("CurrentCapacity"),
            100);
}

// One battery whichever way a host asks: the entry hosts read for health
// (by class or name, in the IOPower plane too) and GasGauge agree, and
// WiFi's fields are text, as a phone sends them.
TEST(DiagnosticsRelay, TellsOneBatteryInTheTypesClientsDecode) {
  auto diagnostics_of = [](const Value &body, const char *kind) {
    auto reply = diagnostics_answer(body, device_values());
    EXPECT_TRUE(reply && reply->find("Diagnostics"));
    return reply ? *reply->find("Diagnostics")->find(kind) : Value();
  };
  Value by_class = request("IORegistry");
  by_class.set("EntryClass", Value::string("IOPMPowerSource"));
  Value entry = diagnostics_of(by_class, "IORegistry");
  Value gauge = diagnostics_of(request("GasGauge"), "GasGauge");
  EXPECT_EQ(entry.find_integer("CycleCount"), gauge.find_integer("CycleCount"));
  EXPECT_EQ(entry.find_integer("DesignCapacity"),
            gauge.find_integer("DesignCapacity"));
  EXPECT_EQ(entry.find_integer("NominalChargeCapacity"),
            gauge.find_integer("FullChargeCapacity"));
  EXPECT_EQ(entry.find_integer("AppleRawMaxCapacity"),
            gauge.find_integer("FullChargeCapacity"));
  EXPECT_LT(*gauge.find_integer("FullChargeCapacity"),
            *gauge.find_integer("DesignCapacity"));

  Value power = request("IORegistry");
  power.set("CurrentPlane", Value::string("IOPower"));
  Value root = diagnostics_of(power, "IORegistry");
  const Value *domain = &root.find("IORegistryEntryChildren")->items().at(0);
  const Value &charger = domain->find("IORegistryEntryChildren")->items().at(0);
  EXPECT_EQ(*charger.find_string("IORegistryEntryName"), "AppleARMPMUCharger");
  EXPECT_EQ(charger.find_integer("CycleCount"), gauge.find_integer("CycleCount"));

  Value wifi = diagnostics_of(request("WiFi"), "WiFi");
  ASSERT_TRUE(wifi.find_string("Active"));
  EXPECT_EQ(*wifi.find_string("Active"), "true");
}

// A client of one relay connection, and the power actions it caused.
class RelayClient {
public:
  RelayClient()
      : device_{[] { return device_values(); },
                [this](PowerAction action) { actions_.push_back(action); }},
        connection_([this](int fd) { serve_diagnostics_relay(fd, device_); }) {}

  Value ask(const Value &message) {
    connection_.send(message);
    auto reply = connection_.receive();
    return reply ? reply->value : Value();
  }
  // Whether the relay has ended the connection by itself.
  bool ended_by_device() { return connection_.ended_by_device(); }
  // Hangs up and waits for the relay; the actions it took.
  const std::vector<PowerAction> &finish() {
    connection_.hang_up();
    return actions_;
  }

private:
  DiagnosticsDevice device_;
  std::vector<PowerAction> actions_; // read only after the thread has ended
  ServiceConnection connection_;     // last: served with the members above
};

TEST(DiagnosticsRelay, PowerActsAtOnceOrOnceTheClientHasGone) {
  {
    RelayClient client;
    EXPECT_EQ(*client.ask(request("Shutdown")).find_string("Status"),
              "Success");
    EXPECT_TRUE(client.ended_by_device());
    EXPECT_EQ(client.finish(),
              std::vector<PowerAction>{PowerAction::shut_down});
  }
  {
    // As idevicediagnostics restart asks: wait for the disconnect, then
    // say goodbye.
    RelayClient client;
    Value restart = request("Restart");
    restart.set("WaitForDisconnect", Value::boolean(true));
    EXPECT_EQ(*client.ask(restart).find_string("Status"), "Success");
    EXPECT_EQ(*client.ask(request("Goodbye")).find_string("Status"), "Success");
    EXPECT_TRUE(client.ended_by_device());
    EXPECT_EQ(client.finish(), std::vector<PowerAction>{PowerAction::restart});
  }
  {
    RelayClient client;
    Value restart = request("Restart");
    restart.set("WaitForDisconnect", Value::boolean(true));
    client.ask(restart);
    // The client still asks things before it goes.
    EXPECT_EQ(*client.ask(request("GasGauge")).find_string("Status"),
              "Success");
    EXPECT_EQ(client.finish(), std::vector<PowerAction>{PowerAction::restart});
  }
  {
    RelayClient client;
    client.ask(request("Goodbye"));
    EXPECT_TRUE(client.finish().empty());
  }
}

TEST(ImageMounter, FindsNoImageTakesOneAndRefusesToMountIt) {
  ServiceConnection mounter(serve_image_mounter);
  auto ask = [&](const Value &message) {
    mounter.send(message);
    auto reply = mounter.receive();
    return reply ? reply->value : Value();
  };
  auto command = [](const std::string &name) {
    Value body;
    body.set("Command", Value::string(name));
    body.set("ImageType", Value::string("Developer"));
    return body;
  };
  Value lookup = ask(command("LookupImage"));
  EXPECT_EQ(*lookup.find_string("Status"), "Complete");
  ASSERT_TRUE(lookup.find("ImageSignature"));
  EXPECT_TRUE(lookup.find("ImageSignature")->items().empty());

  Value receive = command("ReceiveBytes");
  const std::string image(100000, 'i');
  receive.set("ImageSize", Value::integer(static_cast<int64_t>(image.size())));
  EXPECT_EQ(*ask(receive).find_string("Status"), "ReceiveBytesAck");
  ASSERT_EQ(write_all(mounter.fd(), image.data(), image.size()), IoResult::ok);
  auto received = mounter.receive();
  ASSERT_TRUE(received);
  EXPECT_EQ(*received->value.find_string("Status"), "Complete");

  Value mount = command("MountImage");
  mount.set("ImagePath", Value::string("/private/var/mobile/Media/img"));
  EXPECT_EQ(*ask(mount).find_string("Error"), "ImageMountFailed");
  Value unmount = command("UnmountImage");
  unmount.set("MountPath", Value::string("/Developer"));
  EXPECT_NE(
      ask(unmount).find_string("DetailedError")->find("no matching entry"),
      std::string::npos);
  EXPECT_EQ(*ask(command("Hangup")).find_string("Status"), "Complete");
  EXPECT_TRUE(mounter.ended_by_device());
}

} // namespace
} // namespace lumafex_vdevice

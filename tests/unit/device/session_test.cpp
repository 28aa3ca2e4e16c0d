// SPDX-License-Identifier: LGPL-2.1-or-later
// Bringing a device up: each step's calls, printed lines, result, and the
// state the device is left in.
#include <functional>

#include "device_test_support.h"

namespace lumafex_device_test {
namespace {

constexpr int32_t kLocked = static_cast<int32_t>(0xe800001a);
constexpr int32_t kOtherRefusal = static_cast<int32_t>(0xe8000099);

std::string connect_line(int32_t status) {
  return "[RET]AMDeviceConnect() = " + std::to_string(status) + "\n";
}
std::string paired_line(int32_t paired) {
  return "[RET]AMDeviceIsPaired() = " + std::to_string(paired) + "\n";
}
std::string validate_line(int32_t status) {
  return "[RET]AMDeviceValidatePairing() = " + std::to_string(status) + "\n";
}
std::string session_line(int32_t status) {
  return "[RET]AMDeviceStartSession() = " + std::to_string(status) + "\n";
}
const std::string kAllFourLines =
    connect_line(0) + paired_line(1) + validate_line(0) + session_line(0);

// The calls a bring-up makes before it reaches the connection.
const std::vector<std::string> kTearDown = {
    "AMDeviceStartSession", "AMDeviceStopSession", "AMDeviceDisconnect"};

std::vector<std::string> steps(std::vector<std::string> after_tear_down) {
  std::vector<std::string> all = kTearDown;
  all.insert(all.end(), after_tear_down.begin(), after_tear_down.end());
  return all;
}

struct BringUpCase {
  const char *name;
  std::function<void(AMDeviceRef)> arrange;
  int result;
  std::string printed;
  std::vector<std::string> calls;
  bool connected_after;
  bool session_after;
};

class IOSConnectTest : public DeviceTest,
                       public ::testing::WithParamInterface<BringUpCase> {};

TEST_P(IOSConnectTest, FollowsTheBringUpSteps) {
  const BringUpCase &row = GetParam();
  AMDeviceRef device = fake::add_device("phone");
  row.arrange(device);
  fake::clear_calls();

  int result = 0;
  EXPECT_EQ(printed_by([&] { result = IOSConnect(device); }), row.printed);
  EXPECT_EQ(result, row.result);
  EXPECT_EQ(fake::call_names(), row.calls);
  EXPECT_EQ(fake::state(device).connected, row.connected_after);
  EXPECT_EQ(fake::state(device).session, row.session_after);
  // The probe's service is not kept open.
  EXPECT_EQ(fake::open_service_count(), 0u);
}

const std::vector<std::string> kFullBringUp =
    steps({"AMDeviceConnect", "AMDeviceIsPaired", "AMDeviceValidatePairing",
           "AMDeviceStartSession", "AMDeviceStartService",
           "PlatformServiceHandleClose"});
const std::vector<std::string> kProbeRefused =
    steps({"AMDeviceConnect", "AMDeviceIsPaired", "AMDeviceValidatePairing",
           "AMDeviceStartSession", "AMDeviceStartService"});
const std::vector<std::string> kPairing =
    steps({"AMDeviceConnect", "AMDeviceIsPaired", "AMDevicePair"});

const BringUpCase kBringUpCases[] = {
    {"SessionAtOnce",
     [](AMDeviceRef device) {
       AMDeviceConnect(device);
       AMDeviceValidatePairing(device);
     },
     0,
     "",
     {"AMDeviceStartSession"},
     true,
     true},
    {"FullBringUp", [](AMDeviceRef) {}, 0, kAllFourLines, kFullBringUp, true,
     true},
    {"ConnectFails",
     [](AMDeviceRef) { fake::fail("AMDeviceConnect", fake::kNotConnected); },
     -1, connect_line(fake::kNotConnected), steps({"AMDeviceConnect"}), false,
     false},
    {"UnpairedPairingSucceeds",
     [](AMDeviceRef device) { fake::state(device).paired = false; }, -1,
     connect_line(0) + paired_line(0), kPairing, true, false},
    {"UnpairedAndLocked",
     [](AMDeviceRef device) {
       fake::state(device).paired = false;
       fake::state(device).locked = true;
     },
     -2, connect_line(0) + paired_line(0), kPairing, true, false},
    {"UnpairedPairingFails",
     [](AMDeviceRef device) {
       fake::state(device).paired = false;
       fake::fail("AMDevicePair", kOtherRefusal);
     },
     -1, connect_line(0) + paired_line(0), kPairing, true, false},
    {"AnyNonZeroMeansPaired",
     [](AMDeviceRef) { fake::fail("AMDeviceIsPaired", 7); }, 0,
     connect_line(0) + paired_line(7) + validate_line(0) + session_line(0),
     kFullBringUp, true, true},
    {"ValidationFails",
     [](AMDeviceRef) { fake::fail("AMDeviceValidatePairing", kOtherRefusal); },
     -1, connect_line(0) + paired_line(1) + validate_line(kOtherRefusal),
     steps({"AMDeviceConnect", "AMDeviceIsPaired", "AMDeviceValidatePairing"}),
     true, false},
    {"SecondSessionFails",
     [](AMDeviceRef) { fake::fail("AMDeviceStartSession", kOtherRefusal); }, -1,
     connect_line(0) + paired_line(1) + validate_line(0) +
         session_line(kOtherRefusal),
     steps({"AMDeviceConnect", "AMDeviceIsPaired", "AMDeviceValidatePairing",
            "AMDeviceStartSession"}),
     true, false},
    {"PairedButLocked",
     [](AMDeviceRef device) { fake::state(device).locked = true; }, -3,
     kAllFourLines + "[RET] AMDPasswordProtectdError:-402653158\n",
     kProbeRefused, true, true},
    {"ProbeRefusedOtherwise",
     [](AMDeviceRef) { fake::fail("AMDeviceStartService", kOtherRefusal); }, 0,
     kAllFourLines, kProbeRefused, true, true},
};

INSTANTIATE_TEST_SUITE_P(Steps, IOSConnectTest,
                         ::testing::ValuesIn(kBringUpCases),
                         [](const auto &info) { return info.param.name; });

TEST_F(DeviceTest, BringUpAfterPairingCompletesOnTheNextCall) {
  AMDeviceRef device = fake::add_device("phone");
  fake::state(device).paired = false;

  int first = 0, second = 0;
  printed_by([&] {
    first = IOSConnect(device);
    second = IOSConnect(device);
  });
  EXPECT_EQ(first, -1);
  EXPECT_TRUE(fake::state(device).paired);
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(fake::state(device).session);
}

TEST_F(DeviceTest, ProbeStartsTheFileServiceWithAZeroedHandle) {
  AMDeviceRef device = fake::add_device("phone");
  printed_by([&] { IOSConnect(device); });
  EXPECT_EQ(fake::calls_of({"AMDeviceStartService"}),
            (std::vector<std::string>{
                "AMDeviceStartService(phone, com.apple.afc, ptr, null)"}));
}

class IsWiFiConnectTest
    : public DeviceTest,
      public ::testing::WithParamInterface<std::pair<int32_t, int>> {};

TEST_P(IsWiFiConnectTest, OnlyInterfaceTwoIsWiFi) {
  AMDeviceRef device = fake::add_device("phone");
  fake::state(device).interface_type = GetParam().first;
  fake::clear_calls();

  int result = -1;
  EXPECT_EQ(printed_by([&] { result = IsWiFiConnect(device); }), "");
  EXPECT_EQ(result, GetParam().second);
  EXPECT_EQ(fake::call_names(),
            (std::vector<std::string>{"AMDeviceGetInterfaceType"}));
}

INSTANTIATE_TEST_SUITE_P(Interfaces, IsWiFiConnectTest,
                         ::testing::Values(std::pair{1, 0}, std::pair{2, 1},
                                           std::pair{0, 0}, std::pair{3, 0},
                                           std::pair{-1, 0}));

} // namespace
} // namespace lumafex_device_test

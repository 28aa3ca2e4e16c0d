// SPDX-License-Identifier: LGPL-2.1-or-later
// The fake's device model: state-driven answers, scripted statuses, the
// call log, services and values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_platform.h"

namespace {

namespace fake = lumafex::fake;

class FakeDevice : public testing::Test {
protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }
};

TEST_F(FakeDevice, BringUpFollowsTheDeviceState) {
  AMDeviceRef dev = fake::add_device("udid-1");
  // No session before a connection.
  EXPECT_EQ(AMDeviceStartSession(dev), fake::kNotConnected);
  EXPECT_EQ(AMDeviceConnect(dev), 0);
  EXPECT_NE(AMDeviceIsPaired(dev), 0);
  EXPECT_EQ(AMDeviceValidatePairing(dev), 0);
  int handle = 0;
  EXPECT_EQ(AMDeviceStartService(dev, CFSTR("com.apple.afc"), &handle, nullptr),
            fake::kNoSession);
  EXPECT_EQ(AMDeviceStartSession(dev), 0);
  EXPECT_TRUE(fake::state(dev).session);
  EXPECT_EQ(
      AMDeviceStartService(dev, CFSTR("com.apple.nothing"), &handle, nullptr),
      fake::kNoSuchService);
  EXPECT_EQ(AMDeviceStartService(dev, CFSTR("com.apple.afc"), &handle, nullptr),
            0);
  EXPECT_GT(handle, 0);
  EXPECT_EQ(fake::open_service_count(), 1u);
  PlatformServiceHandleClose(handle);
  EXPECT_EQ(fake::open_service_count(), 0u);

  AMDeviceStopSession(dev);
  EXPECT_FALSE(fake::state(dev).session);
  EXPECT_EQ(AMDeviceStartSession(dev), 0);
  AMDeviceDisconnect(dev);
  EXPECT_FALSE(fake::state(dev).connected);
  EXPECT_FALSE(fake::state(dev).session);
}

TEST_F(FakeDevice, UnpairedAndLockedDevicesRefuseAsARealOneDoes) {
  AMDeviceRef dev = fake::add_device();
  fake::state(dev).paired = false;
  fake::state(dev).locked = true;
  ASSERT_EQ(AMDeviceConnect(dev), 0);
  EXPECT_EQ(AMDeviceIsPaired(dev), 0);
  EXPECT_EQ(AMDeviceValidatePairing(dev), fake::kNotPaired);
  EXPECT_EQ(AMDeviceStartSession(dev), fake::kNotPaired);
  EXPECT_EQ(AMDevicePair(dev), kAMDPasswordProtectedError);
  EXPECT_FALSE(fake::state(dev).paired);

  fake::state(dev).locked = false;
  EXPECT_EQ(AMDevicePair(dev), 0);
  EXPECT_TRUE(fake::state(dev).paired);
  ASSERT_EQ(AMDeviceStartSession(dev), 0);

  // Locked again: a session stands, but the file services refuse.
  fake::state(dev).locked = true;
  for (const char *service :
       {"com.apple.afc", "com.apple.crashreportcopymobile"}) {
    int handle = 0;
    AMDServiceConnectionRef connection = nullptr;
    CFStringRef name = LumafexConstantString(service);
    EXPECT_EQ(AMDeviceStartService(dev, name, &handle, nullptr),
              kAMDPasswordProtectedError)
        << service;
    EXPECT_EQ(AMDeviceSecureStartService(dev, name, nullptr, &connection),
              kAMDPasswordProtectedError)
        << service;
  }
  EXPECT_EQ(fake::open_service_count(), 0u);
}

TEST_F(FakeDevice, DetachedDeviceFailsEverything) {
  AMDeviceRef dev = fake::add_device();
  ASSERT_EQ(AMDeviceConnect(dev), 0);
  EXPECT_EQ(AMDeviceEnterRecovery(dev), 0);
  EXPECT_FALSE(fake::state(dev).attached);
  EXPECT_EQ(AMDeviceConnect(dev), fake::kNotConnected);
  EXPECT_EQ(AMDeviceStartSession(dev), fake::kNotConnected);
  EXPECT_EQ(AMDeviceIsPaired(dev), 0);
  EXPECT_EQ(AMDeviceCopyValue(dev, nullptr, CFSTR("DeviceName")), nullptr);
}

TEST_F(FakeDevice, ScriptsOverrideTheModelWithSkipAndTimes) {
  AMDeviceRef dev = fake::add_device();
  fake::fail("AMDeviceConnect", 11, /*times=*/2, /*skip=*/1);
  fake::fail("AMDeviceConnect", 22, /*times=*/1);
  std::vector<int32_t> got;
  for (int i = 0; i < 5; ++i)
    got.push_back(AMDeviceConnect(dev));
  // 1 normal, 2 of the first script, 1 of the second, then the model again.
  EXPECT_EQ(got, (std::vector<int32_t>{0, 11, 11, 22, 0}));
  EXPECT_EQ(fake::call_names().size(), 5u); // failing calls are logged too

  // Value-returning operations return the scripted value itself.
  fake::fail("AMDeviceGetInterfaceType", 2);
  EXPECT_EQ(AMDeviceGetInterfaceType(dev), 2);
  EXPECT_EQ(AMDeviceGetInterfaceType(dev), 2);
}

TEST_F(FakeDevice, CallLogShowsArgumentsAsText) {
  AMDeviceRef dev = fake::add_device("udid-7");
  AMRecoveryDeviceRef rec = fake::add_recovery_device(0x8960, false);
  AMDeviceConnect(dev);
  AMDeviceStartSession(dev);
  int handle = 0;
  AMDeviceStartService(dev, CFSTR("com.apple.afc"), &handle, nullptr);
  CFRelease(AMDeviceCopyValue(dev, nullptr, CFSTR("ProductType")));
  AMRecoveryModeDeviceSetAutoBoot(rec, 1);
  AMRecoveryModeDeviceReboot(rec);
  PlatformServiceHandleClose(handle);

  const std::string socket = std::to_string(handle);
  EXPECT_EQ(fake::calls_of({"AMDeviceStartService", "AMDeviceCopyValue",
                            "AMRecoveryModeDeviceSetAutoBoot",
                            "AMRecoveryModeDeviceReboot",
                            "PlatformServiceHandleClose"}),
            (std::vector<std::string>{
                "AMDeviceStartService(udid-7, com.apple.afc, ptr, null)",
                "AMDeviceCopyValue(udid-7, (null), ProductType)",
                "AMRecoveryModeDeviceSetAutoBoot(recovery:35168, 1)",
                "AMRecoveryModeDeviceReboot(recovery:35168)",
                "PlatformServiceHandleClose(" + socket + ")"}));
  EXPECT_TRUE(fake::recovery_state(rec).auto_boot);
  EXPECT_EQ(fake::recovery_state(rec).reboots, 1);
  EXPECT_EQ(AMRecoveryModeDeviceGetProductType(rec), 0x8960u);
  EXPECT_EQ(AMDFUModeDeviceGetProductType(rec), 0x8960u);
}

TEST_F(FakeDevice, SecureServiceConnectionIsTakenOverByAfc) {
  AMDeviceRef dev = fake::add_device();
  fake::afc_tree().add_file("/hello", "hi");
  AMDeviceConnect(dev);
  AMDeviceStartSession(dev);
  AMDServiceConnectionRef first = nullptr, second = nullptr;
  ASSERT_EQ(
      AMDeviceSecureStartService(dev, CFSTR("com.apple.afc"), nullptr, &first),
      0);
  ASSERT_EQ(
      AMDeviceSecureStartService(dev, CFSTR("com.apple.afc"), nullptr, &second),
      0);
  const int socket = AMDServiceConnectionGetSocket(first);
  EXPECT_NE(socket, AMDServiceConnectionGetSocket(second));
  EXPECT_EQ(AMDServiceConnectionGetSecureIOContext(first), nullptr);
  EXPECT_EQ(fake::open_service_count(), 2u);

  AFCConnectionRef afc = nullptr;
  ASSERT_EQ(AFCConnectionOpen(socket, 0, &afc), 0);
  EXPECT_EQ(fake::open_service_count(), 1u); // now the AFC connection's
  EXPECT_EQ(fake::open_afc_connection_count(), 1u);
  AFCDictionaryRef info = nullptr;
  EXPECT_EQ(AFCFileInfoOpen(afc, "/hello", &info), 0); // serves afc_tree()
  AFCKeyValueClose(info);
  AFCConnectionClose(afc);
  PlatformServiceConnectionRelease(second);
  EXPECT_EQ(fake::open_service_count(), 0u);
  EXPECT_EQ(fake::open_afc_connection_count(), 0u);

  fake::state(dev).secure_services = true;
  AMDServiceConnectionRef secure = nullptr;
  ASSERT_EQ(
      AMDeviceSecureStartService(dev, CFSTR("com.apple.afc"), nullptr, &secure),
      0);
  EXPECT_NE(AMDServiceConnectionGetSecureIOContext(secure), nullptr);
  PlatformServiceConnectionRelease(secure);
}

TEST_F(FakeDevice, CopyValueAnswersEachKindAsItsCFType) {
  AMDeviceRef dev = fake::add_device("udid-v");
  auto &values = fake::state(dev).values;
  values["Count"] = int64_t{42};
  values["Flag"] = true;
  values["Blob"] = std::vector<uint8_t>{1, 2, 3};
  values["When"] = 3.5;
  struct Case {
    const char *key;
    CFTypeID type;
  } cases[] = {{"UniqueDeviceID", CFStringGetTypeID()},
               {"Count", CFNumberGetTypeID()},
               {"Flag", CFBooleanGetTypeID()},
               {"Blob", CFDataGetTypeID()},
               {"When", CFDateGetTypeID()}};
  for (const Case &c : cases) {
    CFTypeRef value =
        AMDeviceCopyValue(dev, nullptr, LumafexConstantString(c.key));
    ASSERT_NE(value, nullptr) << c.key;
    EXPECT_EQ(CFGetTypeID(value), c.type) << c.key;
    CFRelease(value);
  }
  CFTypeRef udid = AMDeviceCopyValue(dev, nullptr, CFSTR("UniqueDeviceID"));
  char text[32];
  ASSERT_TRUE(CFStringGetCString(static_cast<CFStringRef>(udid), text,
                                 sizeof text, kCFStringEncodingUTF8));
  EXPECT_STREQ(text, "udid-v");
  CFRelease(udid);
  EXPECT_EQ(AMDeviceCopyValue(dev, nullptr, CFSTR("Missing")), nullptr);
}

} // namespace

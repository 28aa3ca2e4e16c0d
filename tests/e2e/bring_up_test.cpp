// SPDX-License-Identifier: LGPL-2.1-or-later
// Bringing a device up in each of its pairing and lock states, over USB and
// Wi-Fi, with the lines the library prints on the way.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

const char kFullBringUp[] = "[RET]AMDeviceConnect() = 0\n"
                            "[RET]AMDeviceIsPaired() = 1\n"
                            "[RET]AMDeviceValidatePairing() = 0\n"
                            "[RET]AMDeviceStartSession() = 0\n";
const char kNotPaired[] = "[RET]AMDeviceConnect() = 0\n"
                          "[RET]AMDeviceIsPaired() = 0\n";
// A session is open and the file service's start says the device is
// locked with its passcode.
const std::string kRefusedAfterSession =
    std::string(kFullBringUp) + "[RET] AMDPasswordProtectdError:-402653158\n";
constexpr int kPasswordProtected = -402653158;

struct Call {
  int result;
  std::string printed;
};

struct BringUpCase {
  const char *name;
  std::vector<std::string> arguments;
  int wifi;
  std::vector<Call> calls; // IOSConnect, one after the other
};

void PrintTo(const BringUpCase &c, std::ostream *out) { *out << c.name; }

class BringUp : public testing::TestWithParam<BringUpCase> {};

TEST_P(BringUp, GivesTheStateOfTheDevice) {
  const BringUpCase &c = GetParam();
  if (c.wifi) // a Wi-Fi device is not on USB
    LUMAFEX_NEEDS_OWN_USBMUXD();
  TempDir served;
  std::vector<std::string> arguments = {"--afc-root", served.path()};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  AttachedDevice attached(arguments);

  EXPECT_EQ(IsWiFiConnect(attached.device()), c.wifi);
  for (size_t i = 0; i < c.calls.size(); ++i) {
    CapturedStdout output;
    EXPECT_EQ(IOSConnect(attached.device()), c.calls[i].result)
        << "call " << i + 1;
    EXPECT_EQ(output.text(), c.calls[i].printed) << "call " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, BringUp,
    testing::Values(
        BringUpCase{"Paired", {}, 0, {{0, kFullBringUp}, {0, ""}}},
        // The first request to pair finds the trust alert on screen; the
        // next one pairs, which ends the call too; the third finds a pair
        // record and gets its session straight away.
        BringUpCase{"Unpaired",
                    {"--unpaired"},
                    0,
                    {{-1, kNotPaired}, {-1, kNotPaired}, {0, ""}}},
        BringUpCase{"LockedUnpaired",
                    {"--locked", "--unpaired"},
                    0,
                    {{-2, kNotPaired}}},
        // A passcode alone locks nothing; a locked screen starts services
        // too, unless the device is one that refuses files then.
        BringUpCase{"Passcode", {"--passcode"}, 0, {{0, kFullBringUp}}},
        BringUpCase{"LockedScreen", {"--locked"}, 0, {{0, kFullBringUp}}},
        // The session stays open: the next call finds it and prints nothing.
        BringUpCase{"LockedScreenRefusingFiles",
                    {"--locked", "--locked-refuses-afc"},
                    0,
                    {{-3, kRefusedAfterSession}, {0, ""}}},
        // Before the first unlock the session starts and services do not.
        BringUpCase{"LockedSinceBoot",
                    {"--locked-since-boot"},
                    0,
                    {{-3, kRefusedAfterSession}, {0, ""}}},
        BringUpCase{"WiFi", {"--wifi"}, 1, {{0, kFullBringUp}, {0, ""}}}),
    [](const testing::TestParamInfo<BringUpCase> &info) {
      return std::string(info.param.name);
    });

// What the file service gets in each lock state, once IOSConnect has
// brought the device up; and that the refusal clears when the user unlocks.
struct FileServiceCase {
  const char *name;
  std::vector<std::string> arguments;
  bool refused; // with the password-protected status
};

void PrintTo(const FileServiceCase &c, std::ostream *out) { *out << c.name; }

class FileServiceWhenLocked : public testing::TestWithParam<FileServiceCase> {
};

TEST_P(FileServiceWhenLocked, OpensOrIsRefusedUntilTheUnlock) {
  const FileServiceCase &c = GetParam();
  TempDir served;
  write_pattern_file(served / "photo.jpg", 100, 1);
  std::vector<std::string> arguments = {"--afc-root", served.path()};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  AttachedDevice attached(arguments);
  {
    CapturedStdout quiet;
    IOSConnect(attached.device());
  }
  int status = 0;
  AfcConnection refused_or_open(AFCCreateManager(attached.device(), &status));
  EXPECT_EQ(!refused_or_open, c.refused) << "status " << status;
  if (c.refused) {
    EXPECT_EQ(status, kPasswordProtected);
  }
  refused_or_open.close();

  ASSERT_EQ(attached.vdevice().command("unlock"), "ok");
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;
  AFCFileInfo_t info{};
  EXPECT_EQ(AFCGetFileInfoEx(afc.get(), "/photo.jpg", &info), 0);
}

INSTANTIATE_TEST_SUITE_P(
    LockStates, FileServiceWhenLocked,
    testing::Values(
        FileServiceCase{"Passcode", {"--passcode"}, false},
        FileServiceCase{"LockedScreen", {"--locked"}, false},
        FileServiceCase{
            "LockedScreenRefusingFiles", {"--locked", "--locked-refuses-afc"},
            true},
        FileServiceCase{"LockedSinceBoot", {"--locked-since-boot"}, true}),
    [](const testing::TestParamInfo<FileServiceCase> &info) {
      return std::string(info.param.name);
    });

// A phone with a passcode that restarts comes back before its first
// unlock: its session starts and its file service does not; once unlocked
// it is ready again, with the pairing it had.
TEST(BringUpAfterRestart, NeedsTheFirstUnlock) {
  TempDir served;
  write_pattern_file(served / "photo.jpg", 100, 1);
  AttachedDevice attached({"--afc-root", served.path(), "--passcode"});
  ASSERT_EQ(IOSConnect(attached.device()), 0);

  ASSERT_EQ(attached.vdevice().command("reboot"), "ok");
  ASSERT_NE(attached.host().next(EVENT_DEVICE_DISCONNECT), nullptr);
  void *restarted = attached.host().next(EVENT_DEVICE_CONNECT);
  ASSERT_NE(restarted, nullptr);
  {
    CapturedStdout output;
    EXPECT_EQ(IOSConnect(restarted), -3);
    EXPECT_EQ(output.text(), kRefusedAfterSession);
  }
  int status = 0;
  EXPECT_FALSE(AfcConnection(AFCCreateManager(restarted, &status)));
  EXPECT_EQ(status, kPasswordProtected);

  ASSERT_EQ(attached.vdevice().command("unlock"), "ok");
  EXPECT_EQ(IOSConnect(restarted), 0);
  AfcConnection afc(AFCCreateManager(restarted, &status));
  ASSERT_TRUE(afc) << "status " << status;
  AFCFileInfo_t info{};
  EXPECT_EQ(AFCGetFileInfoEx(afc.get(), "/photo.jpg", &info), 0);
}

// libimobiledevice holds a device it takes for one older than iOS 10 to
// TLS 1.0. Where it cannot learn the version on its own, the back end tells
// it, so that a current device's session runs in a current TLS.
TEST(BringUpTls, ACurrentDevicesSessionRunsInTls12) {
  TempDir served;
  TempDir logs;
  AttachedDevice attached({"--afc-root", served.path()}, logs / "vdevice.log");
  ASSERT_EQ(IOSConnect(attached.device()), 0);
  // Answered after the session's line is logged.
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;
  EXPECT_GE(attached.logged(": session in TLSv1.2"), 1);
  EXPECT_EQ(attached.logged(": session in "),
            attached.logged(": session in TLSv1.2"));
}

} // namespace
} // namespace lumafex_e2e

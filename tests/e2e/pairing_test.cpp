// SPDX-License-Identifier: LGPL-2.1-or-later
// Pairing as a phone answers it: the trust alert that is still up, a user
// who refuses, and a phone that will not pair over Wi-Fi. The library
// reports each as a bring-up that did not pair (-1) and a file service
// that cannot be opened, and keeps no pair record.
#include <chrono>
#include <thread>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

const char kNotPaired[] = "[RET]AMDeviceConnect() = 0\n"
                          "[RET]AMDeviceIsPaired() = 0\n";

// Brings the device up `times` times; every call must find it unpaired.
void expect_never_paired(void *device, int times) {
  for (int i = 0; i < times; ++i) {
    CapturedStdout output;
    EXPECT_EQ(IOSConnect(device), -1) << "call " << i + 1;
    EXPECT_EQ(output.text(), kNotPaired) << "call " << i + 1;
  }
  int status = 0;
  AfcConnection afc(AFCCreateManager(device, &status));
  EXPECT_FALSE(afc);
  EXPECT_NE(status, 0);
}

struct RefusalCase {
  const char *name;
  std::vector<std::string> arguments;
};

void PrintTo(const RefusalCase &c, std::ostream *out) { *out << c.name; }

class PairingRefused : public testing::TestWithParam<RefusalCase> {};

TEST_P(PairingRefused, NeverPairs) {
  for (const std::string &argument : GetParam().arguments)
    if (argument == "--wifi") // a Wi-Fi device is not on USB
      LUMAFEX_NEEDS_OWN_USBMUXD();
  TempDir served;
  std::vector<std::string> arguments = {"--afc-root", served.path(),
                                        "--unpaired"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(),
                   GetParam().arguments.end());
  AttachedDevice attached(arguments);
  expect_never_paired(attached.device(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Phone, PairingRefused,
    testing::Values(
        // The alert stays up for longer than the test asks.
        RefusalCase{"TrustAlertStillUp", {"--trust-dialog", "1000"}},
        RefusalCase{"UserDenied", {"--trust-denied"}},
        RefusalCase{"OverWiFi", {"--wifi"}}),
    [](const testing::TestParamInfo<RefusalCase> &info) {
      return std::string(info.param.name);
    });

// While the alert is up every bring-up ends unpaired; once the user has
// answered "Trust" the next one pairs and the one after that is ready.
TEST(Pairing, SucceedsOnceTheUserAnswersTheAlert) {
  TempDir served;
  AttachedDevice attached(
      {"--afc-root", served.path(), "--unpaired", "--trust-dialog", "1s"});
  auto started = std::chrono::steady_clock::now();
  int calls = 0;
  int result = -1;
  while (result != 0 && calls < 200) {
    result = IOSConnect(attached.device());
    ++calls;
    if (result != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(result, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(1));
  EXPECT_GT(calls, 2);
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  EXPECT_TRUE(afc) << "status " << status;
}

// A phone that has forgotten this computer (reset or erased: an unknown
// HostID; or its pairing's certificates lost: a TLS handshake it will not
// finish). The first bring-up after it meets the refusal; from then on the
// stale record counts as no pairing, so the next one pairs again and the
// phone shows its trust alert; once the user has answered, the device is
// ready. Nothing hangs, and the printed lines are the usual ones.
struct ForgottenCase {
  const char *name;
  const char *command;
  std::vector<std::string> arguments;
  std::vector<int> results; // of the bring-ups after the command
};

void PrintTo(const ForgottenCase &c, std::ostream *out) { *out << c.name; }

class ForgottenPairing : public testing::TestWithParam<ForgottenCase> {};

TEST_P(ForgottenPairing, PairsAgainThroughTheTrustAlert) {
  const ForgottenCase &c = GetParam();
  TempDir served;
  write_pattern_file(served / "photo.jpg", 1000, 1);
  std::vector<std::string> arguments = {"--afc-root", served.path()};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  AttachedDevice attached(arguments);
  ASSERT_EQ(IOSConnect(attached.device()), 0);
  const char *keys[] = {"DeviceName", nullptr};
  char *values[2] = {};
  GetDeviceInfo(attached.device(), keys, values); // ends the session
  FreeDeviceInfo(values);
  ASSERT_EQ(attached.vdevice().command(c.command), "ok");

  for (size_t call = 0; call < c.results.size(); ++call) {
    SCOPED_TRACE("bring-up " + std::to_string(call + 1));
    CapturedStdout output;
    EXPECT_EQ(IOSConnect(attached.device()), c.results[call]);
    std::string printed = output.text();
    if (call == 0) {
      // The session is refused with the stored pairing.
      const std::string validated = "[RET]AMDeviceConnect() = 0\n"
                                    "[RET]AMDeviceIsPaired() = 1\n"
                                    "[RET]AMDeviceValidatePairing() = 0\n"
                                    "[RET]AMDeviceStartSession() = ";
      EXPECT_EQ(printed.rfind(validated, 0), 0u) << printed;
      EXPECT_EQ(printed.find("[RET]AMDeviceStartSession() = 0\n"),
                std::string::npos)
          << printed;
    } else if (c.results[call] == -1) {
      EXPECT_EQ(printed, kNotPaired); // pairing was asked for
    }
  }
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;
  AFCFileInfo_t info{};
  EXPECT_EQ(AFCGetFileInfoEx(afc.get(), "/photo.jpg", &info), 0);
  EXPECT_EQ(info.size, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Phone, ForgottenPairing,
    testing::Values(
        // The alert is up for one Pair request, then the user trusts.
        ForgottenCase{"UnknownHostId", "forget", {}, {-1, -1, -1, 0}},
        ForgottenCase{"RefusedHandshake", "forget-keys", {}, {-1, -1, -1, 0}},
        // A user who trusts at once: the first pairing succeeds.
        ForgottenCase{
            "TrustedAtOnce", "forget", {"--trust-dialog", "0"}, {-1, -1, 0}}),
    [](const testing::TestParamInfo<ForgottenCase> &info) {
      return std::string(info.param.name);
    });

// A bring-up, and the lines it printed.
std::pair<int, std::string> bring_up_printing(void *device) {
  CapturedStdout output;
  const int result = IOSConnect(device);
  return {result, output.text()};
}

// A TLS handshake the phone would not finish may have been the cable's or
// the phone's moment, not a lost pairing: it counts against the record on
// that attachment only. Plugged in again, the phone gets the record tried
// once more rather than the trust alert.
TEST(Pairing, ARefusedHandshakeCountsOnlyUntilThePhoneIsPluggedInAgain) {
  TempDir served;
  AttachedDevice attached({"--afc-root", served.path()});
  ASSERT_EQ(IOSConnect(attached.device()), 0);
  const char *keys[] = {"DeviceName", nullptr};
  char *values[2] = {};
  GetDeviceInfo(attached.device(), keys, values); // ends the session
  FreeDeviceInfo(values);
  ASSERT_EQ(attached.vdevice().command("forget-keys"), "ok");
  const std::string tried = "[RET]AMDeviceConnect() = 0\n"
                            "[RET]AMDeviceIsPaired() = 1\n";
  auto [result, printed] = bring_up_printing(attached.device());
  EXPECT_EQ(result, -1);
  EXPECT_EQ(printed.rfind(tried, 0), 0u) << printed;
  std::tie(result, printed) = bring_up_printing(attached.device());
  EXPECT_EQ(printed, kNotPaired); // the refused record counts as none

  ASSERT_EQ(attached.vdevice().command("detach"), "ok");
  ASSERT_EQ(attached.host().next(EVENT_DEVICE_DISCONNECT), attached.device());
  ASSERT_EQ(attached.vdevice().command("attach"), "ok");
  ASSERT_EQ(attached.host().next(EVENT_DEVICE_CONNECT), attached.device());
  std::tie(result, printed) = bring_up_printing(attached.device());
  EXPECT_EQ(result, -1);
  EXPECT_EQ(printed.rfind(tried, 0), 0u) << printed;
}

} // namespace
} // namespace lumafex_e2e

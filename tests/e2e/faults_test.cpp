// SPDX-License-Identifier: LGPL-2.1-or-later
// A device that drops the link, stops answering, stops reading, is frozen,
// stays silent in the TLS handshake, or lists hostile names: every call
// ends within the back end's bound, with a failure where one is due, and
// nothing is written outside the destination.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"
#include "wait_bound.h"

namespace lumafex_e2e {
namespace {

TEST(Faults, ALinkDroppedMidDownloadFailsAndTheNextConnectionWorks) {
  TempDir served;
  TempDir local;
  write_pattern_file(served / "movie.mov", 64LL << 20, 1);
  write_pattern_file(served / "small.txt", 1000, 2);
  AttachedDevice attached(
      {"--afc-root", served.path(), "--fault", "drop-after-bytes=8388608"});
  int status = 0;
  AfcConnection first(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(first) << "status " << status;

  Stopwatch watch;
  std::string movie = local / "movie.mov";
  EXPECT_NE(
      AFCGetFile(first.get(), "/movie.mov", movie.c_str(), nullptr, nullptr),
      0);
  // A dropped link ends the wait at once, far inside the bound.
  EXPECT_LT(watch.elapsed(), kBound / 2);
  first.close();

  AfcConnection second(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(second) << "status " << status;
  std::string small = local / "small.txt";
  EXPECT_EQ(
      AFCGetFile(second.get(), "/small.txt", small.c_str(), nullptr, nullptr),
      0);
  EXPECT_EQ(entry_of(small), entry_of(served / "small.txt"));
}

// A slow phone that answers each request within the bound, but only after
// the one before it: a read sent ahead waits behind the answer to the read
// before it, and its own bound counts from that answer, not from when it
// went out (by then 12 s ago).
TEST(Faults, ReadsAheadBehindSlowAnswersAreWaitedFor) {
  TempDir served;
  TempDir local;
  write_pattern_file(served / "slow.bin", (1 << 20) + 10, 5);
  AttachedDevice attached(
      {"--afc-root", served.path(), "--fault", "reply-delay-ms=6000"});
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  const std::string copy = local / "slow.bin";
  EXPECT_EQ(AFCGetFile(afc.get(), "/slow.bin", copy.c_str(), nullptr, nullptr),
            0);
  EXPECT_EQ(entry_of(copy), entry_of(served / "slow.bin"));
}

struct StallCase {
  const char *name;
  bool upload;
};

void PrintTo(const StallCase &c, std::ostream *out) { *out << c.name; }

class StalledDevice : public testing::TestWithParam<StallCase> {};

TEST_P(StalledDevice, MakesTheCopyFailInTime) {
  TempDir served;
  TempDir local;
  write_pattern_file(served / "served.bin", 16LL << 20, 3);
  write_pattern_file(local / "source.bin", 16LL << 20, 4);
  // The connection's first two requests are answered, then none.
  AttachedDevice attached(
      {"--afc-root", served.path(), "--fault", "stall-after=2"});
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  Stopwatch watch;
  std::string source = local / "source.bin";
  std::string destination = local / "downloaded.bin";
  int result = GetParam().upload
                   ? AFCPutFile(afc.get(), source.c_str(), "/uploaded.bin",
                                nullptr, nullptr)
                   : AFCGetFile(afc.get(), "/served.bin", destination.c_str(),
                                nullptr, nullptr);
  EXPECT_NE(result, 0);
  expect_ended_within_the_bound(watch);
}

INSTANTIATE_TEST_SUITE_P(Directions, StalledDevice,
                         testing::Values(StallCase{"Download", false},
                                         StallCase{"Upload", true}),
                         [](const testing::TestParamInfo<StallCase> &info) {
                           return std::string(info.param.name);
                         });

// AFCCreateManager on a device that is frozen fails within `bound`, the one
// wait the freeze holds up; once the device runs again, the next one works.
void expect_a_frozen_device_to_cost_one_bound(AttachedDevice &attached,
                                              Seconds bound = kBound) {
  Stopwatch watch;
  int status = 0;
  EXPECT_EQ(AFCCreateManager(attached.device(), &status), nullptr);
  EXPECT_NE(status, 0);
  expect_ended_within_the_bound(watch, bound);

  attached.vdevice().resume();
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  EXPECT_TRUE(afc) << "status " << status;
}

TEST(Faults, ADeviceThatStopsAnsweringFailsInTimeAndIsUsableAfterwards) {
  TempDir served;
  AttachedDevice attached({"--afc-root", served.path()});
  ASSERT_EQ(IOSConnect(attached.device()), 0); // a session is open
  attached.vdevice().pause();
  expect_a_frozen_device_to_cost_one_bound(attached);
}

// A service that ended between its start and the host's connection: the
// phone refuses its port. The manager gives null and the platform's status,
// at once, and the device's other services still open.
TEST(Faults, AServicePortThePhoneRefusesFailsAtOnceWithItsStatus) {
  TempDir served;
  AttachedDevice attached({"--afc-root", served.path(), "--fault",
                           "refused-port=com.apple.afc"});
  constexpr int kUntouched = 0x5a5a5a5a;
  int status = kUntouched;
  Stopwatch watch;
  EXPECT_EQ(AFCCreateManager(attached.device(), &status), nullptr);
  EXPECT_NE(status, kUntouched);
  EXPECT_NE(status, 0);
  EXPECT_LT(watch.elapsed(), kBound / 2);

  status = 0;
  AfcConnection crash(CRASHCreateManager(attached.device(), &status));
  EXPECT_TRUE(crash) << "status " << status;
}

struct FreezeCase {
  const char *name;
  std::vector<std::string> link; // options of the device's link
};

void PrintTo(const FreezeCase &c, std::ostream *out) { *out << c.name; }

class DeviceFrozenRightAfterStartingAService
    : public testing::TestWithParam<FreezeCase> {};

TEST_P(DeviceFrozenRightAfterStartingAService, FailsInTime) {
  TempDir served;
  // The device answers the service start, then freezes before the
  // service's connection is accepted: the connection fails after
  // libusbmuxd's own wait for usbmuxd's answer, and nothing afterwards may
  // wait for the frozen device again. A link that carries the answer
  // delivers it, frozen device or not.
  std::vector<std::string> arguments = {"--afc-root", served.path(), "--fault",
                                        "freeze-after-service-start"};
  arguments.insert(arguments.end(), GetParam().link.begin(),
                   GetParam().link.end());
  AttachedDevice attached(arguments);
  expect_a_frozen_device_to_cost_one_bound(attached, kMuxAnswerBound);
}

INSTANTIATE_TEST_SUITE_P(Faults, DeviceFrozenRightAfterStartingAService,
                         testing::Values(FreezeCase{"Directly", {}},
                                         FreezeCase{"OverAPhonesLink",
                                                    {"--link", "usb2"}}),
                         [](const testing::TestParamInfo<FreezeCase> &info) {
                           return std::string(info.param.name);
                         });

TEST(Faults, AnUploadToADeviceThatStopsReadingFailsAtTheBound) {
  TempDir served;
  TempDir local;
  write_pattern_file(local / "source.bin", 16LL << 20, 9);
  // After 1 MiB of file data the device reads nothing more and keeps the
  // connection open: the host's sends fill the socket and stop moving.
  AttachedDevice attached(
      {"--afc-root", served.path(), "--fault", "stop-reading-after=1048576"});
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  Stopwatch watch;
  std::string source = local / "source.bin";
  EXPECT_NE(
      AFCPutFile(afc.get(), source.c_str(), "/uploaded.bin", nullptr, nullptr),
      0);
  expect_ended_within_the_bound(watch);
  afc.close();

  // The device itself is still there: a new connection works.
  AfcConnection again(AFCCreateManager(attached.device(), &status));
  EXPECT_TRUE(again) << "status " << status;
}

TEST(Faults, ABringUpToADeviceSilentInTheTlsHandshakeFailsAtTheBound) {
  TempDir served;
  AttachedDevice attached(
      {"--afc-root", served.path(), "--fault", "silent-tls"});
  Stopwatch watch;
  EXPECT_EQ(IOSConnect(attached.device()), -1);
  expect_ended_within_the_bound(watch);
}

TEST(Faults, HostileNamesCannotLeadADownloadOutOfItsDestination) {
  TempDir served;
  TempDir local;
  write_pattern_file(served / "tree/photo.jpg", 100, 5);
  write_pattern_file(served / "tree/sub/note.txt", 100, 6);
  // What "tree/../escape" names on the device: a download that followed it
  // would write local/escape, beside its destination.
  write_pattern_file(served / "escape", 100, 7);
  make_directories(served / "a");
  write_pattern_file(served / "a/b", 100, 8);
  AttachedDevice attached(
      {"--afc-root", served.path(), "--fault", "hostile-names"});
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  std::string destination = local / "dest";
  AFCDownloadDir(afc.get(), "/tree", destination.c_str(), nullptr, nullptr);
  std::map<std::string, Entry> written = snapshot(local.path());
  for (const auto &[path, entry] : written)
    EXPECT_TRUE(path == "dest" || path.rfind("dest/", 0) == 0)
        << "written outside the destination: " << path;
}

} // namespace
} // namespace lumafex_e2e

// SPDX-License-Identifier: LGPL-2.1-or-later
// What only a real usbmuxd daemon shows the library: the daemon pairs a new
// phone itself in its preflight and tells its clients once it has; it owns
// the USB device, so phones come and go with the cable and with the daemon
// itself; and one daemon carries every phone's connections. Each test runs
// through Debian's usbmuxd and through the daemon's git master, and is
// skipped where the daemon or the virtual device's phone on USB is missing.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"
#include "wait_bound.h"

namespace lumafex_e2e {
namespace {

using lumafex_common::UsbmuxDaemon;
using std::chrono::seconds;

const char kUdid[] = "d1ce0f5e2b6a4c3f9e8d7c6b5a49382716051234";

std::string phone(int number) {
  return std::string(kUdid) + "-" + std::to_string(number);
}

// Waits up to `limit` for `done`.
template <typename Condition>
bool eventually(Condition done, seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A copy on a thread of its own, to be cut off while it runs.
class CopyInFlight {
public:
  CopyInFlight(void *device, std::string from, std::string to) {
    result_ = std::async(std::launch::async, [this, device, from, to] {
      int status = 0;
      AfcConnection afc(AFCCreateManager(device, &status));
      if (!afc)
        return status == 0 ? -1 : status;
      return AFCGetFile(afc.get(), from.c_str(), to.c_str(),
                        &CopyInFlight::progress, this);
    });
  }
  // True once some of it has arrived.
  bool started() const { return reported_.load() > 0; }
  // Its result, once it has ended.
  int result() { return result_.get(); }

private:
  static int progress(long long done, long long, void *context) {
    static_cast<CopyInFlight *>(context)->reported_.store(done);
    return 0;
  }
  std::atomic<long long> reported_{0};
  std::future<int> result_;
};

class ThroughDaemon : public testing::TestWithParam<UsbmuxDaemon> {
protected:
  // Starts the virtual device with `arguments` and the daemon; false, with
  // skip_reason_ set, where that cannot be had here.
  bool start(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--afc-root", served_.path()});
    try {
      vdevice_ = std::make_unique<VirtualDevice>(arguments, "", GetParam());
    } catch (const UsbTestbedUnavailable &) {
      skip_reason_ = "umockdev is not installed: no USB testbed";
      return false;
    } catch (const UsbmuxDaemonUnavailable &why) {
      skip_reason_ = why.what();
      return false;
    }
    return true;
  }

  lumafex_common::PrivateUsbmuxd &daemon() { return *vdevice_->daemon(); }

  // A file whose copy takes seconds: the phone answers each read late
  // (--fault reply-delay-ms), so a cut made once it has begun always
  // falls in the middle of it.
  std::string large_file() {
    write_pattern_file(served_ / "large.bin", 16 << 20, 7);
    return "/large.bin";
  }

  TempDir served_;
  TempDir local_;
  std::unique_ptr<VirtualDevice> vdevice_;
  std::string skip_reason_;
};

#define START_OR_SKIP(...)                                                     \
  do {                                                                         \
    if (!start(__VA_ARGS__))                                                   \
      GTEST_SKIP() << skip_reason_;                                            \
  } while (false)

// The trust alert is up when the phone arrives: the daemon hands the phone
// to its clients anyway, then pairs it itself once the user answers,
// stores the record in its own folder and tells its clients with a Paired
// message. The library, running all along, sees the device again and
// brings it up with the daemon's record, without pairing it itself; until
// then every bring-up ends unpaired, and none hangs.
TEST_P(ThroughDaemon, PairsAPhoneInItsPreflightWhileTheLibraryRuns) {
  START_OR_SKIP({"--unpaired", "--trust-dialog", "2s"});
  EventHost host;
  void *device = host.next(EVENT_DEVICE_CONNECT);
  ASSERT_NE(device, nullptr);
  const std::string record = daemon().record_folder() + "/" + kUdid + ".plist";
  EXPECT_FALSE(exists(record)) << "paired before the user answered";
  {
    Stopwatch watch;
    EXPECT_EQ(IOSConnect(device), -1);
    expect_ended_within_the_bound(watch);
  }
  bool stored = eventually(
      [&] { return exists(record) || daemon().preflight_refused(); },
      seconds(30));
  if (daemon().preflight_refused())
    GTEST_SKIP() << "the virtual phone does not serve the daemon's preflight";
  ASSERT_TRUE(stored && exists(record))
      << "the daemon never stored a record; its log: "
      << read_file(daemon().log_path());
  // The Paired message reaches the host as the same device attached.
  EXPECT_EQ(host.next(EVENT_DEVICE_CONNECT, seconds(10)), device);
  EXPECT_EQ(IOSConnect(device), 0);
  int status = 0;
  AfcConnection afc(AFCCreateManager(device, &status));
  EXPECT_TRUE(afc) << "status " << status;
}

// A user who answers the alert only after half a minute, as in the reports
// of 30-second trust alerts: the library keeps getting "not paired" in
// time, and is ready right after the answer.
TEST_P(ThroughDaemon, WaitsOutATrustAlertAnsweredLate) {
  START_OR_SKIP({"--unpaired", "--trust-dialog", "30s"});
  EventHost host;
  void *device = host.next(EVENT_DEVICE_CONNECT);
  ASSERT_NE(device, nullptr);
  Stopwatch since_attach;
  int attempts = 0;
  int result = -1;
  while (result != 0 && since_attach.elapsed() < Seconds(60)) {
    Stopwatch watch;
    result = IOSConnect(device);
    expect_ended_within_the_bound(watch);
    ++attempts;
    if (result != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Ready only once the user has answered: every bring-up before that got
  // "not paired", each within its bound. (How long after the attach the
  // answer comes depends on how soon the daemon reported the phone, so it
  // is not measured here.)
  EXPECT_EQ(result, 0);
  EXPECT_GT(attempts, 2);
}

// Phones plugged in while the daemon is down are found when it starts;
// one plugged in later arrives by hotplug. Both reach the library and
// serve files.
TEST_P(ThroughDaemon, FindsPhonesPluggedBeforeItStartsAndAfter) {
  write_pattern_file(served_ / "note.txt", 3000, 2);
  START_OR_SKIP({"--udid", kUdid, "--devices", "2", "--detached"});
  vdevice_->stop_daemon();
  ASSERT_EQ(vdevice_->command("attach " + phone(1)), "ok");
  if (!vdevice_->await_usb_phone())
    GTEST_SKIP() << "the virtual device offers no phone on its USB testbed";
  try {
    vdevice_->start_daemon(1);
  } catch (const UsbmuxDaemonUnavailable &why) {
    GTEST_SKIP() << why.what();
  }
  EventHost host;
  void *first = host.next(EVENT_DEVICE_CONNECT);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(vdevice_->command("attach " + phone(2)), "ok");
  void *second = host.next(EVENT_DEVICE_CONNECT);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // It reaches the library with its trust alert up; the daemon pairs it
  // and says so (Paired: the same device attached again).
  EXPECT_TRUE(eventually(
      [&] { return exists(daemon().record_folder() + "/" + phone(2) + ".plist"); },
      seconds(30)));
  EXPECT_EQ(host.next(EVENT_DEVICE_CONNECT, seconds(10)), second);
  for (void *device : {first, second}) {
    int status = 0;
    AfcConnection afc(AFCCreateManager(device, &status));
    ASSERT_TRUE(afc) << "status " << status;
    std::string copy = local_ / ("note-" + std::to_string(device == first));
    EXPECT_EQ(AFCGetFile(afc.get(), "/note.txt", copy.c_str(), nullptr,
                         nullptr),
              0);
    EXPECT_EQ(read_file(copy), read_file(served_ / "note.txt"));
  }
}

// A copy cut off under it: the cable pulled, or the daemon restarted (a
// package upgrade, a user's "systemctl restart usbmuxd"). The copy fails
// within the bound, the library hears the phone go, and once it is back a
// copy works again.
TEST_P(ThroughDaemon, CopyFailsInTimeWhenThePhoneIsUnplugged) {
  START_OR_SKIP({"--udid", kUdid, "--fault", "reply-delay-ms=200"});
  std::string from = large_file();
  EventHost host;
  void *device = host.next(EVENT_DEVICE_CONNECT);
  ASSERT_NE(device, nullptr);
  std::string to = local_ / "large.bin";
  CopyInFlight copy(device, from, to);
  ASSERT_TRUE(eventually([&] { return copy.started(); }, seconds(30)));
  Stopwatch since_unplug;
  ASSERT_EQ(vdevice_->command("detach " + std::string(kUdid)), "ok");
  EXPECT_NE(copy.result(), 0);
  expect_ended_within_the_bound(since_unplug);
  EXPECT_EQ(host.next(EVENT_DEVICE_DISCONNECT, seconds(10)), device);

  ASSERT_EQ(vdevice_->command("attach " + std::string(kUdid)), "ok");
  void *again = host.next(EVENT_DEVICE_CONNECT);
  ASSERT_NE(again, nullptr);
  int status = 0;
  AfcConnection afc(AFCCreateManager(again, &status));
  ASSERT_TRUE(afc) << "status " << status;
  write_pattern_file(served_ / "small.bin", 200000, 3);
  EXPECT_EQ(AFCGetFile(afc.get(), "/small.bin", to.c_str(), nullptr, nullptr),
            0);
  EXPECT_EQ(read_file(to), read_file(served_ / "small.bin"));
}

TEST_P(ThroughDaemon, CopyFailsInTimeWhenTheDaemonRestarts) {
  START_OR_SKIP({"--udid", kUdid, "--fault", "reply-delay-ms=200"});
  std::string from = large_file();
  EventHost host;
  void *device = host.next(EVENT_DEVICE_CONNECT);
  ASSERT_NE(device, nullptr);
  CopyInFlight copy(device, from, local_ / "large.bin");
  ASSERT_TRUE(eventually([&] { return copy.started(); }, seconds(30)));
  Stopwatch since_stop;
  vdevice_->stop_daemon();
  EXPECT_NE(copy.result(), 0);
  expect_ended_within_the_bound(since_stop);
  EXPECT_EQ(host.next(EVENT_DEVICE_DISCONNECT, seconds(10)), device);

  // The daemon back, with the record it stored: the phone is paired.
  vdevice_->start_daemon();
  void *again = host.next(EVENT_DEVICE_CONNECT);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(IOSConnect(again), 0);
  int status = 0;
  AfcConnection afc(AFCCreateManager(again, &status));
  ASSERT_TRUE(afc) << "status " << status;
  write_pattern_file(served_ / "small.bin", 200000, 3);
  std::string copy_again = local_ / "small.bin";
  EXPECT_EQ(AFCGetFile(afc.get(), "/small.bin", copy_again.c_str(), nullptr,
                       nullptr),
            0);
  EXPECT_EQ(read_file(copy_again), read_file(served_ / "small.bin"));
}

// One daemon carries the copies of several phones at once, each whole.
TEST_P(ThroughDaemon, CarriesCopiesOnSeveralPhonesAtOnce) {
  constexpr int kPhones = 3;
  write_pattern_file(served_ / "a/photo.jpg", 3 << 20, 4);
  write_pattern_file(served_ / "a/b/clip.mov", 5 << 20, 5);
  START_OR_SKIP({"--udid", kUdid, "--devices", std::to_string(kPhones)});
  EventHost host;
  std::vector<void *> devices;
  for (int i = 0; i < kPhones; ++i) {
    devices.push_back(host.next(EVENT_DEVICE_CONNECT));
    ASSERT_NE(devices.back(), nullptr) << "phone " << i + 1;
  }
  std::vector<std::future<int>> copies;
  for (int i = 0; i < kPhones; ++i) {
    std::string to = local_ / ("tree-" + std::to_string(i));
    copies.push_back(std::async(std::launch::async, [device = devices[i], to] {
      int status = 0;
      AfcConnection afc(AFCCreateManager(device, &status));
      if (!afc)
        return status == 0 ? -1 : status;
      return AFCDownloadDir(afc.get(), "/a", to.c_str(), nullptr, nullptr);
    }));
  }
  for (int i = 0; i < kPhones; ++i) {
    EXPECT_EQ(copies[i].get(), 0) << "phone " << i + 1;
    EXPECT_EQ(snapshot(local_ / ("tree-" + std::to_string(i))),
              snapshot(served_ / "a"))
        << "phone " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Daemons, ThroughDaemon,
                         testing::Values(UsbmuxDaemon::debian,
                                         UsbmuxDaemon::master),
                         [](const auto &info) {
                           return std::string(
                               lumafex_common::usbmux_daemon_name(info.param));
                         });

} // namespace
} // namespace lumafex_e2e

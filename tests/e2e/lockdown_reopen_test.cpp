// A lockdown connection the device has closed is opened again before the
// next request, once per operation, with the session it had and the HostID
// that session was started with: a device that closes every connection at
// once costs an operation one reopen, not a loop, and a call one bound at
// most; a reopen reads no pair record again.
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"
#include "wait_bound.h"

namespace lumafex_e2e {
namespace {

// Where a logged device's files and log live; a base of it, so that they
// are made before the device starts and removed after it has quit.
struct DeviceFolders {
  TempDir served;
  TempDir logs;
};

// A device whose connections and requests are logged. Sessions run in the
// clear: with TLS libimobiledevice reads the pair record once more itself,
// for the handshake's certificates.
class LoggedDevice : private DeviceFolders, public AttachedDevice {
public:
  explicit LoggedDevice(std::vector<std::string> options)
      : AttachedDevice(with_root(std::move(options), served),
                       logs / "vdevice.log") {}

  // Connections made to the device's lockdown service so far: its log's
  // "connect UDID: lockdown" lines.
  int lockdown_connections() const {
    std::ifstream log(logs / "vdevice.log");
    const std::string ending = ": lockdown";
    int count = 0;
    for (std::string line; std::getline(log, line);)
      count +=
          line.find("connect ") != std::string::npos &&
          line.size() >= ending.size() &&
          line.compare(line.size() - ending.size(), ending.size(), ending) == 0;
    return count;
  }
  int pair_record_reads() const { return logged("usbmux: ReadPairRecord"); }

  // Waits until the device has closed a connection for being idle.
  void wait_for_idle_close() {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (logged("closing a connection idle") == 0 &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(logged("closing a connection idle"), 0)
        << "the device closed nothing";
  }

private:
  static std::vector<std::string> with_root(std::vector<std::string> options,
                                            const TempDir &served) {
    options.insert(options.end(), {"--afc-root", served.path(), "--no-ssl"});
    return options;
  }
};

TEST(LockdownReopen, ADeviceThatClosesEveryConnectionAtOnceCostsOneReopen) {
  LoggedDevice d({"--fault", "close-after-answer"});
  struct Call {
    const char *name;
    std::function<bool()> fails;
  };
  const Call calls[] = {
      {"IOSConnect", [&] { return IOSConnect(d.device()) != 0; }},
      {"AFCCreateManager",
       [&] {
         int status = 0;
         AfcConnection afc(AFCCreateManager(d.device(), &status));
         return !afc && status != 0;
       }},
  };
  for (const Call &call : calls) {
    SCOPED_TRACE(call.name);
    int connections_before = d.lockdown_connections();
    Stopwatch watch;
    EXPECT_TRUE(call.fails());
    // A request sent on a connection the device has just closed fails at
    // once, or on some versions of the stack (the 2025 snapshot's) at its
    // deadline: one bound at most, for the whole call.
    expect_ended_within_the_bound(watch);
    // The connection the operation opens, and at most one reopen of it.
    EXPECT_LE(d.lockdown_connections() - connections_before, 2);
  }
}

TEST(LockdownReopen, KeepsTheSessionsHostIdWithoutReadingThePairRecordAgain) {
  LoggedDevice d({"--idle-close", "1"});
  ASSERT_EQ(IOSConnect(d.device()), 0); // connected, a session open
  ASSERT_EQ(d.pair_record_reads(), 1);
  d.wait_for_idle_close();

  int status = 0;
  AfcConnection afc(AFCCreateManager(d.device(), &status));
  EXPECT_TRUE(afc) << "status " << status;
  EXPECT_EQ(d.lockdown_connections(), 2); // reopened, with a session again
  EXPECT_EQ(d.pair_record_reads(), 1);
}

} // namespace
} // namespace lumafex_e2e

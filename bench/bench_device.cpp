// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bench_device.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

#include "Lumafex.h"
#include "settings.h"
#include "usb_testbed_environment.h"

namespace lumafex_bench {

// Forty hex digits, as an iPhone9,1 has: usbmuxd, libimobiledevice and
// appium-ios-device then all name it alike.
const char kBenchUdid[] = "3e4c11f8001e0be7c4000000be01a2b3c4d5e6f7";

namespace {

// The daemon's preflight pairs 32 phones one after another.
constexpr int kDaemonSeconds = 120;
// How the virtual device ends where its USB testbed cannot be loaded.
constexpr int kNoTestbedStatus = 3;

} // namespace

BenchArea::BenchArea(const std::string &label) : scratch_(label) {
  make_directories(served());
  make_directories(local());
  // libusbmuxd reads this on first use, so it is set before any device
  // call of the library or of the baselines.
  setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + socket_path()).c_str(), 1);
}

std::string BenchArea::served(const std::string &name) const {
  return name.empty() ? scratch_ / "served" : scratch_ / ("served/" + name);
}

std::string BenchArea::local(const std::string &name) const {
  return name.empty() ? scratch_ / "local" : scratch_ / ("local/" + name);
}

BenchDevice::BenchDevice(const BenchArea &area,
                         const std::vector<std::string> &arguments,
                         size_t devices) {
  const std::optional<lumafex_common::UsbmuxDaemon> &daemon =
      settings().usbmuxd;
  std::vector<std::string> argv = {
      vdevice_path(), "--socket",
      daemon ? area.own_socket_path() : area.socket_path(), "--afc-root",
      area.served(),  "--udid",   kBenchUdid};
  if (devices > 1) {
    argv.push_back("--devices");
    argv.push_back(std::to_string(devices));
  }
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  bool detached = std::find(arguments.begin(), arguments.end(), "--detached") !=
                  arguments.end();
  // Through a daemon several phones are plugged in one after another, as
  // a user plugs them in: Debian's 1.1.1 fails its preflight (a mux error)
  // for all but the first few of 32 phones that arrive at once, its
  // preflight's connections to itself refused once five wait to be taken
  // (the git master lets 256 wait).
  bool plug_in_turn = daemon && devices > 1 && !detached;
  if (daemon)
    argv.push_back("--usb-phones");
  if (plug_in_turn)
    argv.push_back("--detached");
  process_ = std::make_unique<ChildProcess>(argv, bench_child_options());
  if (daemon) {
    std::vector<lumafex_common::EnvironmentVariable> printed;
    std::string line =
        lumafex_common::read_start_lines(*process_, kDaemonSeconds, &printed);
    if (line != "ready") {
      if (process_->wait(10) == kNoTestbedStatus)
        throw lumafex_common::UsbmuxDaemonUnavailable(
            "the virtual device has no USB testbed here (umockdev)");
      process_->stop();
      throw std::runtime_error(argv[0] + " did not start: '" + line + "'");
    }
    daemon_ = std::make_unique<lumafex_common::PrivateUsbmuxd>(
        LUMAFEX_USBMUXD_SCRIPT, *daemon, area.folder(), printed,
        std::vector<std::string>{"-v"});
    // The phones trust this computer at once: the daemon's preflight pairs
    // them, as on a user's machine, before a row measures anything.
    if (plug_in_turn) {
      for (size_t i = 1; i <= devices; ++i) {
        std::string udid = std::string(kBenchUdid) + "-" + std::to_string(i);
        std::string answer = process_->command("attach " + udid, 30);
        if (answer != "ok")
          throw std::runtime_error("attach " + udid + ": " + answer);
        daemon_->await_records(static_cast<int>(i), kDaemonSeconds);
      }
    } else if (!detached) {
      daemon_->await_records(static_cast<int>(devices), kDaemonSeconds);
    }
  } else {
    wait_until_ready(*process_, argv[0]);
  }
  host_ = std::make_unique<EventHost>();
  if (!detached)
    devices_ = host_->devices(devices);
}

BenchDevice::~BenchDevice() {
  host_.reset();
  daemon_.reset();
  process_.reset();
}

double BenchDevice::daemon_cpu_seconds() const {
  return daemon_ ? cpu_seconds(daemon_->daemon_pid()) : 0;
}

long long BenchDevice::afc_requests() {
  const std::string prefix = "afc-requests ";
  std::string line = process_->command("afc-requests", 10);
  if (line.rfind(prefix, 0) != 0)
    throw std::runtime_error("the virtual device answered '" + line +
                             "' to afc-requests");
  return std::stoll(line.substr(prefix.size()));
}

LibraryAfc::LibraryAfc(void *device) {
  int status = 0;
  connection_ = AFCCreateManager(device, &status);
  if (connection_ == nullptr)
    throw std::runtime_error("AFCCreateManager failed: " +
                             std::to_string(status));
}

LibraryAfc::~LibraryAfc() {
  if (connection_ != nullptr)
    AFCDeleteManager(connection_);
}

void check(int status, const std::string &what) {
  if (status != 0)
    throw std::runtime_error(what + " failed: " + std::to_string(status));
}

} // namespace lumafex_bench

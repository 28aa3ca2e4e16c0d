// SPDX-License-Identifier: LGPL-2.1-or-later
// A virtual device whose connections and requests are logged, one line
// each, before it answers them, and what its log says. Sessions run in the
// clear: with TLS libimobiledevice reads the pair record once more itself,
// for the handshake's certificates.
#ifndef LUMAFEX_TESTS_E2E_LOGGED_DEVICE_H
#define LUMAFEX_TESTS_E2E_LOGGED_DEVICE_H

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {

// Where a logged device's files and log live; a base of it, so that they
// are made before the device starts and removed after it has quit.
struct DeviceFolders {
  TempDir served;
  TempDir logs;
};

class LoggedDevice : private DeviceFolders, public AttachedDevice {
public:
  explicit LoggedDevice(std::vector<std::string> options)
      : AttachedDevice(with_root(std::move(options), served),
                       logs / "vdevice.log") {}

  // The pair records asked for so far.
  int pair_record_reads() const { return logged("usbmux: ReadPairRecord"); }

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

  // Waits until the device has closed a connection for being idle.
  void wait_for_idle_close() {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (logged("closing a connection idle") == 0 &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(logged("closing a connection idle"), 0)
        << "the device closed nothing";
  }

  // AFCCreateManager and AFCDeleteManager; true when a connection opened.
  bool open_files() {
    int status = 0;
    AfcConnection afc(AFCCreateManager(device(), &status));
    return static_cast<bool>(afc);
  }

private:
  static std::vector<std::string> with_root(std::vector<std::string> options,
                                            const TempDir &served) {
    options.insert(options.end(), {"--afc-root", served.path(), "--no-ssl"});
    return options;
  }
};

} // namespace lumafex_e2e

#endif

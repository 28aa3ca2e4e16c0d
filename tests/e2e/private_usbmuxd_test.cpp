// SPDX-License-Identifier: LGPL-2.1-or-later
// The real usbmuxd daemons as the tests run them: on the virtual device's
// USB testbed, on a socket and records of their own, and gone with the
// process that started them however it ends, leaving the machine's own
// daemon paths alone.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "local_files.h"
#include "private_usbmuxd.h"
#include "virtual_device.h"

namespace lumafex_e2e {
namespace {

using lumafex_common::PrivateUsbmuxd;
using lumafex_common::UsbmuxDaemon;

bool accepts_connections(const std::string &socket_path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  bool connected =
      connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

bool ends_within(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Gone, or a zombie waiting for init: it runs no more either way.
    std::string state;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string skip;
    if (!(stat >> skip >> skip >> state) || state == "Z")
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// What of the machine's own daemon paths exists, to compare after a run.
std::string machine_paths() {
  std::string seen;
  for (const char *path : {"/var/run/usbmuxd", "/var/run/usbmuxd.pid",
                           "/var/lib/lockdown"}) {
    struct stat status;
    seen += lstat(path, &status) == 0
                ? std::string(path) + "@" + std::to_string(status.st_mtime) + " "
                : "";
  }
  return seen;
}

class PrivateUsbmuxdTest : public ::testing::TestWithParam<UsbmuxDaemon> {
protected:
  void SetUp() override {
    try {
      vdevice_ = std::make_unique<VirtualDevice>(
          std::vector<std::string>{"--afc-root", served_.path(),
                                   "--usb-testbed"},
          "", std::nullopt);
    } catch (const UsbTestbedUnavailable &) {
      GTEST_SKIP() << "umockdev is not installed: no USB testbed";
    }
  }

  std::unique_ptr<PrivateUsbmuxd> start_daemon() {
    return std::make_unique<PrivateUsbmuxd>(LUMAFEX_USBMUXD_SCRIPT, GetParam(),
                                            folder_.path(),
                                            vdevice_->host_environment());
  }

  TempDir served_;
  TempDir folder_;
  std::unique_ptr<VirtualDevice> vdevice_;
};

TEST_P(PrivateUsbmuxdTest, RunsOnItsOwnSocketAndEndsWithItsRunner) {
  const std::string before = machine_paths();
  std::unique_ptr<PrivateUsbmuxd> daemon;
  try {
    daemon = start_daemon();
  } catch (const lumafex_common::UsbmuxDaemonUnavailable &why) {
    GTEST_SKIP() << why.what();
  }
  EXPECT_TRUE(accepts_connections(daemon->socket_path()));
  EXPECT_EQ(daemon->socket_path(), folder_.path() + "/usbmuxd");
  pid_t pid = daemon->daemon_pid();
  ASSERT_GT(pid, 0);

  // The runner killed outright, with no chance to clean up: the daemon
  // must still go, or it would hold the testbed's phones after the test.
  kill(daemon->runner_pid(), SIGKILL);
  EXPECT_TRUE(ends_within(pid, std::chrono::seconds(10)));
  daemon.reset();

  // A daemon started again on the folder takes its socket over.
  daemon = start_daemon();
  EXPECT_TRUE(accepts_connections(daemon->socket_path()));
  pid = daemon->daemon_pid();
  daemon.reset();
  EXPECT_TRUE(ends_within(pid, std::chrono::seconds(10)));
  EXPECT_EQ(machine_paths(), before);
}

INSTANTIATE_TEST_SUITE_P(Daemons, PrivateUsbmuxdTest,
                         ::testing::Values(UsbmuxDaemon::debian,
                                           UsbmuxDaemon::master),
                         [](const auto &info) {
                           return std::string(
                               lumafex_common::usbmux_daemon_name(info.param));
                         });

} // namespace
} // namespace lumafex_e2e

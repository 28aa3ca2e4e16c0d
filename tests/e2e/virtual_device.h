// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs lumafex-vdevice for one test: a usbmuxd look-alike on this
// process's private socket, with devices, lockdown and AFC behind it. With
// LUMAFEX_E2E_USBMUXD=debian or =master a real usbmuxd daemon takes that
// socket instead, and the virtual device's phones reach it over its USB
// testbed, as a user's phone reaches the daemon.
#ifndef LUMAFEX_TESTS_E2E_VIRTUAL_DEVICE_H
#define LUMAFEX_TESTS_E2E_VIRTUAL_DEVICE_H

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "private_usbmuxd.h"
#include "usb_testbed_environment.h"

namespace lumafex_e2e {

// Thrown when the virtual device was asked for --usb-testbed where that
// cannot be had (umockdev is not installed).
struct UsbTestbedUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown where the tests cannot run through a real daemon: it cannot run
// here, or the virtual device offers no phone on its USB testbed.
using lumafex_common::UsbmuxDaemonUnavailable;

// The real daemon between the library and the virtual device
// (LUMAFEX_E2E_USBMUXD), or nullopt: the virtual device's own usbmuxd.
std::optional<lumafex_common::UsbmuxDaemon> usbmux_daemon();

// For a test of what only the virtual device's own usbmuxd does (a fault
// it makes, a Wi-Fi device): skipped when a real daemon is in between.
#define LUMAFEX_NEEDS_OWN_USBMUXD()                                            \
  do {                                                                         \
    if (::lumafex_e2e::usbmux_daemon())                                        \
      GTEST_SKIP() << "needs the virtual device's own usbmuxd";               \
  } while (false)

// The socket every virtual device of this process listens on. The first
// call makes a private directory for it and points USBMUXD_SOCKET_ADDRESS
// at it, so it must come before the library first talks to usbmuxd; one
// path for the whole process keeps the library's usbmuxd listener, which
// outlives every test, on the right socket.
const std::string &mux_socket_path();

class VirtualDevice {
public:
  // Starts the program with `arguments` (after --socket) and waits for its
  // "ready" line.
  explicit VirtualDevice(const std::vector<std::string> &arguments);
  // The same, logging every request it takes to `log_path` (--verbose),
  // each line written before the request is answered; with `daemon`
  // between it and the library, or none.
  VirtualDevice(const std::vector<std::string> &arguments,
                const std::string &log_path,
                std::optional<lumafex_common::UsbmuxDaemon> daemon =
                    usbmux_daemon());
  // Tells it to quit and waits for it to end (killing it if it hangs).
  ~VirtualDevice();
  VirtualDevice(const VirtualDevice &) = delete;
  VirtualDevice &operator=(const VirtualDevice &) = delete;

  // Sends one command line ("detach", "lock", ...) and returns the reply
  // line ("ok" or "error: ..."), or "" when none came.
  std::string command(const std::string &line);

  pid_t pid() const { return child_.pid(); }

  // Ends the program now and waits for it; true if it ended cleanly.
  bool quit();

  // Freezes the whole program (SIGSTOP), as a device that stops answering
  // without going away, and returns once it has stopped; resume() lets it
  // run on, and also thaws a device that a fault froze.
  void pause();
  void resume();

  // With --usb-testbed: what a host process must start with to see the
  // testbed (see usb_testbed_environment.h).
  std::vector<lumafex_common::EnvironmentVariable> host_environment() const;

  // The real daemon in between, or null (usbmux_daemon()).
  lumafex_common::PrivateUsbmuxd *daemon() { return daemon_.get(); }
  // Ends the daemon; start_daemon() starts it again on the same folder and
  // records, as a user's system restarts it, and returns once it accepts
  // connections and holds records of `paired_phones` phones (its preflight
  // pairs a phone whose trust alert is answered at once). Throws
  // UsbmuxDaemonUnavailable when it cannot run, when the phone does not
  // serve its preflight, or when `phone_plugged` and the testbed holds no
  // phone.
  void stop_daemon() { daemon_.reset(); }
  void start_daemon(int paired_phones = 0, bool phone_plugged = false);
  // Whether a normal-mode phone is plugged into its USB testbed.
  bool usb_phone_plugged() const;
  // Waits a moment for one; false when none came.
  bool await_usb_phone() const;

private:
  // Makes the virtual device store the pair records of its phones where
  // the daemon will find them, as records of an earlier pairing.
  void store_earlier_pairings();

  std::optional<lumafex_common::UsbmuxDaemon> daemon_kind_;
  lumafex_common::ChildProcess child_;
  std::vector<lumafex_common::EnvironmentVariable> printed_environment_;
  std::unique_ptr<lumafex_common::PrivateUsbmuxd> daemon_;
};

} // namespace lumafex_e2e

#endif

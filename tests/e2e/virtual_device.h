// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs lumafex-vdevice for one test: a usbmuxd look-alike on this
// process's private socket, with devices, lockdown and AFC behind it.
#ifndef LUMAFEX_TESTS_E2E_VIRTUAL_DEVICE_H
#define LUMAFEX_TESTS_E2E_VIRTUAL_DEVICE_H

#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "usb_testbed_environment.h"

namespace lumafex_e2e {

// Thrown when the virtual device was asked for --usb-testbed where that
// cannot be had (umockdev is not installed).
struct UsbTestbedUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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
  // each line written before the request is answered.
  VirtualDevice(const std::vector<std::string> &arguments,
                const std::string &log_path);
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

private:
  lumafex_common::ChildProcess child_;
  std::vector<lumafex_common::EnvironmentVariable> printed_environment_;
};

} // namespace lumafex_e2e

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// Starting, driving and stopping the virtual device.
#include "virtual_device.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace lumafex_e2e {
namespace {

constexpr int kStartSeconds = 60;
constexpr int kReplySeconds = 30;
constexpr int kQuitSeconds = 30;
constexpr int kTerminateSeconds = 5;

// The socket's directory, removed when the process ends (each virtual
// device removes its socket when it quits).
char socket_directory[] = "/tmp/lumafex-e2e-XXXXXX";

void remove_socket_directory() { rmdir(socket_directory); }

} // namespace

const std::string &mux_socket_path() {
  static const std::string path = [] {
    if (mkdtemp(socket_directory) == nullptr)
      throw std::runtime_error("cannot make a socket directory");
    atexit(remove_socket_directory);
    std::string socket = std::string(socket_directory) + "/usbmuxd";
    setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + socket).c_str(), 1);
    return socket;
  }();
  return path;
}

namespace {

std::vector<std::string>
vdevice_command_line(const std::vector<std::string> &arguments) {
  std::vector<std::string> argv = {LUMAFEX_VDEVICE_PATH, "--socket",
                                   mux_socket_path()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // The usbmuxd of the stack under test (tests/e2e/CMakeLists.txt).
  argv.push_back("--network-address");
  argv.push_back(LUMAFEX_E2E_NETWORK_ADDRESS);
  // To see every request a test makes: LUMAFEX_E2E_VERBOSE=1.
  if (const char *verbose = getenv("LUMAFEX_E2E_VERBOSE");
      verbose != nullptr && *verbose == '1')
    argv.push_back("--verbose");
  return argv;
}

lumafex_common::ChildOptions vdevice_options(const std::string &log_path) {
  lumafex_common::ChildOptions options;
  // Tests stop the device (SIGSTOP) to freeze it. A stopped process in a
  // process group that becomes orphaned (its last member with a parent
  // outside it, in the same session, goes) is sent SIGHUP and SIGCONT by
  // the kernel, and dies of the SIGHUP; the test runner's group may be
  // orphaned that way at any moment (a shell that started it in the
  // background exits). In a group of its own, whose one link outside is
  // this process, the device stays frozen until the test lets it go.
  options.own_process_group = true;
  options.quit_seconds = kQuitSeconds;
  options.terminate_seconds = kTerminateSeconds;
  options.stderr_path = log_path;
  return options;
}

std::vector<std::string> with_verbose(std::vector<std::string> arguments) {
  arguments.push_back("--verbose");
  return arguments;
}

} // namespace

VirtualDevice::VirtualDevice(const std::vector<std::string> &arguments)
    : VirtualDevice(arguments, "") {}

VirtualDevice::VirtualDevice(const std::vector<std::string> &arguments,
                             const std::string &log_path)
    : child_(vdevice_command_line(log_path.empty() ? arguments
                                                   : with_verbose(arguments)),
             vdevice_options(log_path)) {
  std::string line = lumafex_common::read_start_lines(child_, kStartSeconds,
                                                      &printed_environment_);
  if (line != "ready") {
    if (line.empty() &&
        child_.wait(kQuitSeconds) == lumafex_common::kExitNoUsbTestbed)
      throw UsbTestbedUnavailable("the virtual device has no USB testbed here");
    quit();
    throw std::runtime_error("the virtual device did not start: '" + line +
                             "'");
  }
}

std::vector<lumafex_common::EnvironmentVariable>
VirtualDevice::host_environment() const {
  return lumafex_common::usb_testbed_environment(printed_environment_);
}

VirtualDevice::~VirtualDevice() { quit(); }

void VirtualDevice::pause() {
  // Only once every thread has stopped is the device sure to answer
  // nothing more; a test that went on before could still be answered.
  if (!child_.suspend(kReplySeconds))
    throw std::runtime_error("the virtual device did not stop");
}

void VirtualDevice::resume() {
  // Also for a device that stopped itself (a fault), so never skipped.
  child_.send_signal(SIGCONT);
}

bool VirtualDevice::quit() {
  if (!child_.running())
    return true;
  resume();
  return child_.stop();
}

std::string VirtualDevice::command(const std::string &line) {
  return child_.command(line, kReplySeconds);
}

} // namespace lumafex_e2e

// SPDX-License-Identifier: LGPL-2.1-or-later
// Starting, driving and stopping the virtual device.
#include "virtual_device.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace lumafex_e2e {
namespace {

constexpr int kStartSeconds = 60;
constexpr int kReplySeconds = 30;
constexpr int kQuitSeconds = 30;
constexpr int kTerminateSeconds = 5;
// How the virtual device ends on an option it does not know.
constexpr int kExitBadOptions = 2;
// The daemon's preflight pairs a phone whose trust alert is answered at
// once within a second or two.
constexpr int kPreflightSeconds = 30;
// How long a phone may take onto the USB testbed after "ready".
constexpr int kPhoneOnBusSeconds = 10;
// Debian's clients of usbmuxd (libimobiledevice-utils).
constexpr char kIdeviceId[] = "/usr/bin/idevice_id";
constexpr char kIdeviceInfo[] = "/usr/bin/ideviceinfo";

// The socket's directory, removed when the process ends (each virtual
// device removes its socket when it quits).
char socket_directory[] = "/tmp/lumafex-e2e-XXXXXX";

// A real daemon leaves its records, log and pid file there too.
void remove_socket_directory() {
  std::error_code ignored;
  std::filesystem::remove_all(socket_directory, ignored);
}

} // namespace

std::optional<lumafex_common::UsbmuxDaemon> usbmux_daemon() {
  const char *word = getenv("LUMAFEX_E2E_USBMUXD");
  if (word == nullptr || *word == '\0')
    return std::nullopt;
  std::optional<lumafex_common::UsbmuxDaemon> daemon =
      lumafex_common::parse_usbmux_daemon(word);
  if (!daemon)
    throw std::runtime_error(std::string("LUMAFEX_E2E_USBMUXD is debian or "
                                         "master, not ") +
                             word);
  return daemon;
}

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

// Where the virtual device's own usbmuxd listens while a real daemon has
// the socket the library uses: nobody connects to it.
std::string own_usbmuxd_path() {
  return std::filesystem::path(mux_socket_path()).parent_path() / "own-usbmuxd";
}

bool has_argument(const std::vector<std::string> &arguments,
                  const std::string &name) {
  for (const std::string &argument : arguments)
    if (argument == name)
      return true;
  return false;
}

// How many phones the virtual device started with `arguments` plugs in
// paired: a user's phones that trust this computer already.
int phones_paired_at_start(const std::vector<std::string> &arguments) {
  if (has_argument(arguments, "--detached") ||
      has_argument(arguments, "--unpaired"))
    return 0;
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "--devices")
      return std::stoi(arguments[i + 1]);
  return 1;
}


// The folder a real daemon keeps its pair records in.
std::string daemon_record_folder() {
  return std::filesystem::path(mux_socket_path()).parent_path() / "lockdown";
}

// A locked phone cannot be paired by the daemon's preflight (it asks for
// the passcode first), so a locked phone that trusts this computer is one
// the user paired before: its records are in the daemon's folder before the
// daemon starts. The virtual device keeps the records it makes there.
bool starts_locked_and_paired(const std::vector<std::string> &arguments) {
  return (has_argument(arguments, "--locked") ||
          has_argument(arguments, "--locked-since-boot")) &&
         phones_paired_at_start(arguments) > 0 &&
         !has_argument(arguments, "--state");
}

// A new virtual device's phones know nothing of the pairings an earlier one
// made with the daemon: its records would be stale, and the daemon's
// preflight would first have to find that out and pair again.
void forget_earlier_records() {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator entry(daemon_record_folder(), error), end;
       !error && entry != end; entry.increment(error))
    if (entry->path().extension() == ".plist" &&
        entry->path().filename() != "SystemConfiguration.plist")
      fs::remove(entry->path(), error);
}

std::vector<std::string>
vdevice_command_line(const std::vector<std::string> &arguments,
                     bool through_daemon) {
  std::vector<std::string> argv = {
      LUMAFEX_VDEVICE_PATH, "--socket",
      through_daemon ? own_usbmuxd_path() : mux_socket_path()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Its phones on the USB testbed, where the daemon finds them.
  if (through_daemon) {
    argv.push_back("--usb-phones");
    forget_earlier_records();
  }
  if (through_daemon && starts_locked_and_paired(arguments)) {
    std::filesystem::create_directories(daemon_record_folder());
    argv.insert(argv.end(), {"--state", daemon_record_folder()});
  }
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

VirtualDevice::VirtualDevice(
    const std::vector<std::string> &arguments, const std::string &log_path,
    std::optional<lumafex_common::UsbmuxDaemon> daemon)
    : daemon_kind_(daemon),
      child_(vdevice_command_line(log_path.empty() ? arguments
                                                   : with_verbose(arguments),
                                  daemon.has_value()),
             vdevice_options(log_path)) {
  std::string line = lumafex_common::read_start_lines(child_, kStartSeconds,
                                                      &printed_environment_);
  if (line != "ready") {
    int status = line.empty() ? child_.wait(kQuitSeconds) : -1;
    if (status == lumafex_common::kExitNoUsbTestbed)
      throw UsbTestbedUnavailable("the virtual device has no USB testbed here");
    if (status == kExitBadOptions && daemon_kind_)
      throw UsbmuxDaemonUnavailable(
          "the virtual device offers no phones on USB (--usb-phones)");
    quit();
    throw std::runtime_error("the virtual device did not start: '" + line +
                             "'");
  }
  if (daemon_kind_) {
    if (starts_locked_and_paired(arguments))
      store_earlier_pairings();
    start_daemon(phones_paired_at_start(arguments),
                 !has_argument(arguments, "--detached"));
  }
}

void VirtualDevice::store_earlier_pairings() {
  // Each host program that reads a phone's record from the virtual
  // device's own usbmuxd has it made and stored (--state).
  const std::string address = "UNIX:" + own_usbmuxd_path();
  lumafex_common::ChildOptions options;
  options.environment = {{"USBMUXD_SOCKET_ADDRESS", address}};
  options.stderr_path = "/dev/null";
  lumafex_common::ChildProcess list({kIdeviceId, "-l"}, options);
  std::vector<std::string> udids;
  for (std::string udid = list.read_line(kReplySeconds); !udid.empty();
       udid = list.read_line(kReplySeconds))
    udids.push_back(udid);
  list.wait(kReplySeconds);
  for (const std::string &udid : udids) {
    lumafex_common::ChildProcess read(
        {kIdeviceInfo, "-u", udid, "-k", "DeviceName"}, options);
    read.wait(kReplySeconds);
  }
  if (udids.empty()) {
    quit();
    throw std::runtime_error("the virtual device listed no phone to pair");
  }
}

namespace {

// Whether the testbed under `umockdev_dir` holds a normal-mode phone
// (Apple's vendor id, a product id the daemon takes for a phone).
bool testbed_has_phone(const std::string &umockdev_dir) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::recursive_directory_iterator
           entry(fs::path(umockdev_dir) / "sys" / "devices",
                 fs::directory_options::skip_permission_denied, error),
       end;
       !error && entry != end; entry.increment(error)) {
    if (entry->path().filename() != "idVendor")
      continue;
    std::string vendor, product;
    std::ifstream(entry->path()) >> vendor;
    std::ifstream(entry->path().parent_path() / "idProduct") >> product;
    if (vendor == "05ac" && product.size() == 4 && product >= "1290" &&
        product <= "12af")
      return true;
  }
  return false;
}

} // namespace

bool VirtualDevice::usb_phone_plugged() const {
  for (const lumafex_common::EnvironmentVariable &variable :
       printed_environment_)
    if (variable.first == "UMOCKDEV_DIR")
      return testbed_has_phone(variable.second);
  return false;
}

bool VirtualDevice::await_usb_phone() const {
  // The phone may come onto the bus a moment after "ready".
  auto give_up = std::chrono::steady_clock::now() +
                 std::chrono::seconds(kPhoneOnBusSeconds);
  while (!usb_phone_plugged()) {
    if (std::chrono::steady_clock::now() >= give_up)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void VirtualDevice::start_daemon(int paired_phones, bool phone_plugged) {
  if (!daemon_kind_)
    throw std::logic_error("no daemon between the library and this device");
  if (phone_plugged && !await_usb_phone()) {
    quit();
    throw UsbmuxDaemonUnavailable(
        "the virtual device offers no phone on its USB testbed");
  }
  std::string folder =
      std::filesystem::path(mux_socket_path()).parent_path().string();
  try {
    daemon_ = std::make_unique<lumafex_common::PrivateUsbmuxd>(
        LUMAFEX_USBMUXD_SCRIPT, *daemon_kind_, folder, printed_environment_,
        // What its preflight does with each phone is logged from -v on.
        std::vector<std::string>{"-v"});
  } catch (...) {
    quit();
    throw;
  }
  // A phone the daemon has not paired yet reaches its clients before it
  // is paired (the trust alert is up). A paired phone, as the tests mean
  // it, is one the daemon's preflight has paired: wait for its records.
  try {
    daemon_->await_records(paired_phones, kPreflightSeconds);
  } catch (...) {
    quit();
    throw;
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
  // The daemon first: it lets go of the phones before they go.
  daemon_.reset();
  if (!child_.running())
    return true;
  resume();
  return child_.stop();
}

std::string VirtualDevice::command(const std::string &line) {
  return child_.command(line, kReplySeconds);
}

} // namespace lumafex_e2e

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "private_usbmuxd.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace lumafex_common {
namespace {

// The script waits up to 30 s for the daemon's first look at the bus.
constexpr int kStartSeconds = 40;
// The script gives the daemon 5 s to end after SIGTERM before killing it.
constexpr int kQuitSeconds = 10;
constexpr int kTerminateSeconds = 10;
// How the script ends where the daemon cannot run.
constexpr int kExitUnavailable = 77;

std::vector<std::string>
script_command_line(const std::string &script, UsbmuxDaemon daemon,
                    const std::string &folder,
                    const std::vector<EnvironmentVariable> &environment,
                    const std::vector<std::string> &arguments) {
  std::vector<std::string> argv = {"/bin/bash", script};
  for (const EnvironmentVariable &variable : environment) {
    argv.push_back("--env");
    argv.push_back(variable.first + "=" + variable.second);
  }
  for (const std::string &argument : arguments) {
    argv.push_back("--arg");
    argv.push_back(argument);
  }
  argv.push_back(usbmux_daemon_name(daemon));
  argv.push_back(folder);
  return argv;
}

ChildOptions script_options(const std::string &folder) {
  ChildOptions options;
  // A Ctrl-C or a test runner's signal to this process's group reaches
  // this process, which stops the daemon in order.
  options.own_process_group = true;
  options.stderr_path = folder + "/usbmuxd-private.err";
  options.quit_seconds = kQuitSeconds;
  options.terminate_seconds = kTerminateSeconds;
  return options;
}

std::string file_text(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

} // namespace

std::optional<UsbmuxDaemon> parse_usbmux_daemon(const std::string &word) {
  if (word == "debian")
    return UsbmuxDaemon::debian;
  if (word == "master")
    return UsbmuxDaemon::master;
  return std::nullopt;
}

const char *usbmux_daemon_name(UsbmuxDaemon daemon) {
  return daemon == UsbmuxDaemon::debian ? "debian" : "master";
}

PrivateUsbmuxd::PrivateUsbmuxd(
    const std::string &script, UsbmuxDaemon daemon, const std::string &folder,
    const std::vector<EnvironmentVariable> &environment,
    const std::vector<std::string> &arguments)
    : socket_path_(folder + "/usbmuxd"), record_folder_(folder + "/lockdown"),
      log_path_(folder + "/usbmuxd.log"), pid_path_(folder + "/usbmuxd.pid"),
      runner_(script_command_line(script, daemon, folder, environment,
                                  arguments),
              script_options(folder)) {
  if (runner_.read_line(kStartSeconds) == "ready") {
    waking_ = true;
    waker_ = std::thread([this] { wake_until_stopped(); });
    return;
  }
  int status = runner_.wait(kQuitSeconds);
  std::string why = file_text(folder + "/usbmuxd-private.err");
  if (status == kExitUnavailable)
    throw UsbmuxDaemonUnavailable(why);
  runner_.stop();
  throw std::runtime_error(std::string("the ") + usbmux_daemon_name(daemon) +
                           " usbmuxd did not start: " + why);
}

PrivateUsbmuxd::~PrivateUsbmuxd() { stop(); }

pid_t PrivateUsbmuxd::daemon_pid() const {
  std::ifstream in(pid_path_);
  pid_t pid = -1;
  if (!(in >> pid) || !runner_.running())
    return -1;
  return pid;
}

void PrivateUsbmuxd::stop() {
  stop_waking();
  runner_.stop();
}

void PrivateUsbmuxd::wake_until_stopped() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path_.size() >= sizeof address.sun_path)
    return;
  std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size());
  std::unique_lock<std::mutex> lock(waking_mutex_);
  while (!waking_changed_.wait_for(lock, std::chrono::milliseconds(250),
                                   [this] { return !waking_; })) {
    lock.unlock();
    // Never blocking: a daemon that is stopped or whose queue of
    // connections is full is simply not woken this time.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) {
      // Accepting it wakes the daemon's loop; what it does with a client
      // that says nothing and goes is no matter.
      (void)::connect(fd, reinterpret_cast<const sockaddr *>(&address),
                      sizeof address);
      ::close(fd);
    }
    lock.lock();
  }
}

void PrivateUsbmuxd::stop_waking() {
  {
    std::lock_guard<std::mutex> lock(waking_mutex_);
    waking_ = false;
  }
  waking_changed_.notify_all();
  if (waker_.joinable())
    waker_.join();
}

int PrivateUsbmuxd::stored_records() const {
  int count = 0;
  std::error_code error;
  for (const auto &entry :
       std::filesystem::directory_iterator(record_folder_, error)) {
    std::string name = entry.path().filename().string();
    count += entry.path().extension() == ".plist" &&
             name != "SystemConfiguration.plist";
  }
  return count;
}

bool PrivateUsbmuxd::preflight_refused() const {
  // Logged from -v on.
  std::ifstream log(log_path_);
  for (std::string line; std::getline(log, line);)
    if (line.find("Could not start insecure_notification_proxy") !=
        std::string::npos)
      return true;
  return false;
}

void PrivateUsbmuxd::await_records(int records, int limit_seconds) const {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  while (stored_records() < records) {
    if (preflight_refused())
      throw UsbmuxDaemonUnavailable(
          "the virtual phone does not serve the daemon's preflight");
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error("the daemon paired no phone within " +
                               std::to_string(limit_seconds) + " s; see " +
                               log_path_);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

} // namespace lumafex_common

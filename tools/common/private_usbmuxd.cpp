// SPDX-License-Identifier: LGPL-2.1-or-later
#include "private_usbmuxd.h"

#include <fstream>
#include <sstream>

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
  if (runner_.read_line(kStartSeconds) == "ready")
    return;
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

void PrivateUsbmuxd::stop() { runner_.stop(); }

} // namespace lumafex_common

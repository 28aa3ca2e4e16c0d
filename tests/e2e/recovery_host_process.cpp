// SPDX-License-Identifier: LGPL-2.1-or-later
#include "recovery_host_process.h"

#include <sstream>

namespace lumafex_e2e {
namespace {

// Generous: only against hangs; a mode change takes well under a second.
constexpr int kLineSeconds = 30;

lumafex_common::ChildOptions host_options(
    const std::vector<lumafex_common::EnvironmentVariable> &environment) {
  lumafex_common::ChildOptions options;
  options.environment = environment;
  options.quit_seconds = 30;
  return options;
}

std::optional<HostEvent> parse_event(const std::string &line) {
  std::istringstream words(line);
  std::string word, thread;
  HostEvent event;
  if (!(words >> word) || word != "event" ||
      !(words >> event.code >> event.device >> thread))
    return std::nullopt;
  event.on_connect_thread = thread == "connect";
  return event;
}

} // namespace

RecoveryHost::RecoveryHost(
    const std::vector<lumafex_common::EnvironmentVariable> &environment)
    : child_({LUMAFEX_RECOVERY_HOST_PATH}, host_options(environment)) {}

RecoveryHost::~RecoveryHost() { quit(); }

std::string RecoveryHost::read_line() { return child_.read_line(kLineSeconds); }

std::optional<HostEvent> RecoveryHost::next_event() {
  while (pending_.empty()) {
    std::string line = read_line();
    if (line.empty())
      return std::nullopt;
    // Other lines are the library's own messages on standard output.
    if (std::optional<HostEvent> event = parse_event(line))
      pending_.push_back(*event);
  }
  HostEvent event = pending_.front();
  pending_.pop_front();
  seen_.push_back(event);
  return event;
}

int RecoveryHost::next(int code) {
  std::optional<HostEvent> event = next_event();
  return event && event->code == code ? event->device : 0;
}

std::string RecoveryHost::call(const std::string &command) {
  if (!child_.send(command))
    return "";
  const std::string prefix = "result ";
  for (;;) {
    std::string line = read_line();
    if (line.empty())
      return "";
    if (line.compare(0, prefix.size(), prefix) == 0)
      return line.substr(prefix.size());
    // Events go on while the call runs; they are taken in their turn.
    if (std::optional<HostEvent> event = parse_event(line))
      pending_.push_back(*event);
  }
}

int RecoveryHost::intorecovery(int device) {
  return std::stoi(call("intorecovery " + std::to_string(device)));
}

int RecoveryHost::outrecovery(int device) {
  return std::stoi(call("outrecovery " + std::to_string(device)));
}

std::string RecoveryHost::product(int device, int mode) {
  return call("product " + std::to_string(device) + " " + std::to_string(mode));
}

bool RecoveryHost::quit() {
  if (quitted_)
    return false;
  quitted_ = true;
  // device_connect's status is the last result; events may come before it.
  bool connect_returned_zero = call("quit") == "0";
  return child_.stop() && connect_returned_zero;
}

} // namespace lumafex_e2e

// SPDX-License-Identifier: LGPL-2.1-or-later
// A real usbmuxd daemon run privately by this process (through
// scripts/usbmuxd-private.sh): Debian's own or the daemon's git master,
// with its socket and pair records in a folder of the caller's and the
// virtual device's USB testbed as its USB bus. Hosts then reach the
// virtual phones as a user's programs reach a phone: through the daemon.
#ifndef LUMAFEX_TOOLS_COMMON_PRIVATE_USBMUXD_H
#define LUMAFEX_TOOLS_COMMON_PRIVATE_USBMUXD_H

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "usb_testbed_environment.h"

namespace lumafex_common {

enum class UsbmuxDaemon { debian, master };

// "debian" or "master"; nullopt for another word.
std::optional<UsbmuxDaemon> parse_usbmux_daemon(const std::string &word);
const char *usbmux_daemon_name(UsbmuxDaemon daemon);

// Thrown when the daemon cannot run on this machine (not root, not
// installed or not built, no mount namespace); what() says which.
struct UsbmuxDaemonUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PrivateUsbmuxd {
public:
  // Starts `daemon` with `script` (the path of usbmuxd-private.sh), its
  // socket at `folder`/usbmuxd and its records in `folder`/lockdown, in
  // `environment` (the testbed's), with `arguments` for the daemon itself;
  // returns once it has looked at the bus and accepts connections.
  PrivateUsbmuxd(const std::string &script, UsbmuxDaemon daemon,
                 const std::string &folder,
                 const std::vector<EnvironmentVariable> &environment,
                 const std::vector<std::string> &arguments = {});
  // Stops it, if it still runs.
  ~PrivateUsbmuxd();
  PrivateUsbmuxd(const PrivateUsbmuxd &) = delete;
  PrivateUsbmuxd &operator=(const PrivateUsbmuxd &) = delete;

  const std::string &socket_path() const { return socket_path_; }
  // Where it keeps its pair records ("UDID.plist") and SystemConfiguration.
  const std::string &record_folder() const { return record_folder_; }
  // Its log, for a test's failure message.
  const std::string &log_path() const { return log_path_; }
  // How many phones' pair records it holds.
  int stored_records() const;
  // True once it has said that a phone does not serve what its preflight
  // needs to pair it (the service that tells it of the user's answer).
  bool preflight_refused() const;
  // Waits up to `limit_seconds` until it holds `records` pair records (its
  // preflight pairs a phone whose trust alert is answered at once); throws
  // UsbmuxDaemonUnavailable when the phone does not serve its preflight,
  // std::runtime_error when the time runs out.
  void await_records(int records, int limit_seconds) const;
  // The daemon's own process id (for its CPU time), -1 when not known.
  pid_t daemon_pid() const;
  // The script that runs it; the daemon ends with it, however it ends.
  pid_t runner_pid() const { return runner_.pid(); }

  // Ends the daemon now; its folder stays, so one started again on it
  // finds the records this one stored.
  void stop();

private:
  // The daemon's preflight thread queues a phone's Attached message for
  // its clients without waking the main loop, which may then sleep on
  // (up to 100 s) before it sends it: a phone left on its trust alert
  // reaches the clients only when something else wakes the daemon. A
  // connection opened and closed a few times a second is that something,
  // so that the clients' waits measure the library, not the daemon's race.
  void wake_until_stopped();
  void stop_waking();

  std::string socket_path_;
  std::string record_folder_;
  std::string log_path_;
  std::string pid_path_;
  ChildProcess runner_;
  std::mutex waking_mutex_;
  std::condition_variable waking_changed_;
  bool waking_ = false;
  std::thread waker_;
};

} // namespace lumafex_common

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// The tests' side of lumafex_recovery_host (see recovery_host.cpp): a host
// application started inside the virtual device's USB testbed environment,
// whose events and results come back as lines.
#ifndef LUMAFEX_TESTS_E2E_RECOVERY_HOST_PROCESS_H
#define LUMAFEX_TESTS_E2E_RECOVERY_HOST_PROCESS_H

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "usb_testbed_environment.h"

namespace lumafex_e2e {

struct HostEvent {
  int code = 0;
  int device = 0; // the host's number for the reference: the same object,
                  // the same number
  bool on_connect_thread = false;
};

class RecoveryHost {
public:
  explicit RecoveryHost(
      const std::vector<lumafex_common::EnvironmentVariable> &environment);
  ~RecoveryHost();
  RecoveryHost(const RecoveryHost &) = delete;
  RecoveryHost &operator=(const RecoveryHost &) = delete;

  // The next event, whatever its code; nullopt if none comes in time.
  std::optional<HostEvent> next_event();
  // The device number of the next event, which must have `code`; 0 when
  // another event or none came.
  int next(int code);

  // A command's result line, without "result ": "0", "0 iPhone9,1", ...
  std::string call(const std::string &command);
  int intorecovery(int device);
  int outrecovery(int device);
  // GetOtherModeProductType's status, and the product type when it is 0.
  std::string product(int device, int mode);

  // Every event taken so far, in order.
  const std::vector<HostEvent> &events() const { return seen_; }

  // Stops device_connect and the program: true when device_connect
  // returned 0 and the program ended cleanly (with LeakSanitizer's leave,
  // in a sanitized build).
  bool quit();

private:
  std::string read_line();

  lumafex_common::ChildProcess child_;
  std::deque<HostEvent> pending_;
  std::vector<HostEvent> seen_;
  bool quitted_ = false;
};

} // namespace lumafex_e2e

#endif

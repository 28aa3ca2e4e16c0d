// SPDX-License-Identifier: LGPL-2.1-or-later
// com.apple.syslog_relay: the device's log as a stream of lines, each in a
// phone's form ("Jan  2 15:04:05 Virtual-iPhone lockdownd[62] <Notice>:
// text") and ended by a newline and a NUL, until the client closes. What
// the device logs: its own requests (lockdown's, the services'), and the
// lines of --syslog FILE, which each client gets first.
#ifndef LUMAFEX_VDEVICE_SERVICES_SYSLOG_RELAY_H
#define LUMAFEX_VDEVICE_SERVICES_SYSLOG_RELAY_H

#include <mutex>
#include <string>
#include <vector>

#include "device_model.h"
#include "services/outbox.h"

namespace lumafex_vdevice {

class SyslogHub {
public:
  // `recorded` are lines (without their ends) every client gets first.
  explicit SyslogHub(std::vector<std::string> recorded = {})
      : recorded_(std::move(recorded)) {}

  // A line of `process` on `device`, to every client of that device that
  // is reading now. `host_name` is the device's name as its log shows it.
  void publish(const Device &device, const std::string &host_name,
               const std::string &process, const std::string &message);

  // Serves one client until it closes or the device goes. Does not close
  // `fd`.
  void serve(int fd, const Device &device, const std::string &host_name);

private:
  struct Reader {
    const Device *device;
    Outbox *outbox;
  };
  void add(const Device &device, Outbox *outbox);
  void remove(Outbox *outbox);

  const std::vector<std::string> recorded_;
  std::mutex mutex_;
  std::vector<Reader> readers_;
};

// A line as a phone's syslog has it, with its end ("\n" and NUL).
std::string syslog_line(const std::string &host_name,
                        const std::string &process, const std::string &message);
// A device name as the log's host name: what is not a letter, a digit or
// a dash becomes a dash ("Virtual iPhone" is "Virtual-iPhone").
std::string syslog_host_name(const std::string &device_name);

} // namespace lumafex_vdevice

#endif

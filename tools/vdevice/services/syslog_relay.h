// SPDX-License-Identifier: LGPL-2.1-or-later
// com.apple.syslog_relay: the device's log as a stream of lines, each in a
// phone's form ("Jan  2 15:04:05 Virtual-iPhone lockdownd[62] <Notice>:
// text") and ended by a newline and a NUL, until the client closes. What
// the device logs: its own requests (lockdown's, the services'), and the
// lines of --syslog FILE, which each client gets first.
#ifndef LUMAFEX_VDEVICE_SERVICES_SYSLOG_RELAY_H
#define LUMAFEX_VDEVICE_SERVICES_SYSLOG_RELAY_H

#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device_model.h"
#include "services/outbox.h"

namespace lumafex_vdevice {

// One line of the device's log, before it is put in a relay's form.
struct LogEntry {
  std::string host_name; // the device's name as its log shows it
  std::string process;
  unsigned pid = 0;
  std::string message;
  timespec when{};
};

class SyslogHub {
public:
  // `recorded` are lines (without their ends) every client gets first.
  explicit SyslogHub(std::vector<std::string> recorded = {})
      : recorded_(std::move(recorded)) {}

  // A line of `process` on `device`, to every client of that device that
  // is reading now. `host_name` is the device's name as its log shows it.
  void publish(const Device &device, const std::string &host_name,
               const std::string &process, const std::string &message);

  // Serves one client of the text relay until it closes or the device
  // goes. Does not close `fd`.
  void serve(int fd, const Device &device, const std::string &host_name);

  // A reader of another form: `form` turns each entry into what goes on
  // its connection, or into nothing for an entry it does not want. A
  // Reading ends its reading when it goes.
  using Form = std::function<std::optional<std::string>(const LogEntry &)>;
  class Reading {
  public:
    Reading(SyslogHub &hub, const Device &device, Outbox *outbox, Form form);
    ~Reading();
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;

  private:
    SyslogHub &hub_;
    Outbox *outbox_;
  };

  const std::vector<std::string> &recorded() const { return recorded_; }

private:
  struct Reader {
    const Device *device;
    Outbox *outbox;
    Form form;
  };
  void add(const Device &device, Outbox *outbox, Form form);
  void remove(Outbox *outbox);

  const std::vector<std::string> recorded_;
  std::mutex mutex_;
  std::vector<Reader> readers_;
};

// The ID the log gives a process: the same for the run, different between
// processes.
unsigned syslog_process_id(const std::string &process);

// A line as a phone's syslog has it, with its end ("\n" and NUL).
std::string syslog_line(const std::string &host_name,
                        const std::string &process, const std::string &message);
// A device name as the log's host name: what is not a letter, a digit or
// a dash becomes a dash ("Virtual iPhone" is "Virtual-iPhone").
std::string syslog_host_name(const std::string &device_name);

} // namespace lumafex_vdevice

#endif

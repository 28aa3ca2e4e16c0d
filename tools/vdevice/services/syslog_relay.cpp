// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/syslog_relay.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "net/socket_io.h"

namespace lumafex_vdevice {

namespace {

// A line as it goes out: its end is a newline and a NUL, as on a phone.
std::string with_end(const std::string &line) { return line + '\n' + '\0'; }

} // namespace

unsigned syslog_process_id(const std::string &process) {
  if (process == "kernel")
    return 0;
  if (process == "launchd")
    return 1;
  unsigned hash = 5381;
  for (unsigned char c : process)
    hash = hash * 33 + c;
  return 40 + hash % 900;
}

std::string syslog_host_name(const std::string &device_name) {
  std::string name = device_name.empty() ? std::string("iPhone") : device_name;
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
      c = '-';
  return name;
}

std::string syslog_line(const std::string &host_name,
                        const std::string &process,
                        const std::string &message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  // "Jan  2 15:04:05": the day padded to two places, as syslog has it.
  std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  return with_end(std::string(stamp) + " " + host_name + " " + process + "[" +
                  std::to_string(syslog_process_id(process)) +
                  "] <Notice>: " + message);
}

void SyslogHub::add(const Device &device, Outbox *outbox, Form form) {
  std::lock_guard<std::mutex> lock(mutex_);
  readers_.push_back(Reader{&device, outbox, std::move(form)});
}

void SyslogHub::remove(Outbox *outbox) {
  std::lock_guard<std::mutex> lock(mutex_);
  readers_.erase(std::remove_if(readers_.begin(), readers_.end(),
                                [outbox](const Reader &reader) {
                                  return reader.outbox == outbox;
                                }),
                 readers_.end());
}

SyslogHub::Reading::Reading(SyslogHub &hub, const Device &device,
                            Outbox *outbox, Form form)
    : hub_(hub), outbox_(outbox) {
  hub_.add(device, outbox, std::move(form));
}

SyslogHub::Reading::~Reading() { hub_.remove(outbox_); }

void SyslogHub::publish(const Device &device, const std::string &host_name,
                        const std::string &process,
                        const std::string &message) {
  LogEntry entry{host_name, process, syslog_process_id(process), message, {}};
  ::clock_gettime(CLOCK_REALTIME, &entry.when);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Reader &reader : readers_)
    if (reader.device == &device)
      if (auto out = reader.form(entry))
        reader.outbox->push(std::move(*out));
}

void SyslogHub::serve(int fd, const Device &device,
                      const std::string &host_name) {
  Outbox outbox;
  if (!outbox.valid())
    return;
  Reading reading(*this, device, &outbox, [](const LogEntry &entry) {
    return std::optional<std::string>(
        syslog_line(entry.host_name, entry.process, entry.message));
  });

  for (const std::string &line : recorded_) {
    std::string out = with_end(line);
    if (write_all(fd, out.data(), out.size()) != IoResult::ok)
      return;
  }
  publish(device, host_name, "syslog_relay", "client connected");

  stream_until_closed(fd, outbox);
}

} // namespace lumafex_vdevice

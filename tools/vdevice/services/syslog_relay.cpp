// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/syslog_relay.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <sys/socket.h>

#include "net/socket_io.h"

namespace lumafex_vdevice {

namespace {

// A process's ID as the log shows it: the same for the run, different
// between processes.
unsigned process_id(const std::string &process) {
  unsigned hash = 5381;
  for (unsigned char c : process)
    hash = hash * 33 + c;
  return 40 + hash % 900;
}

// A line as it goes out: its end is a newline and a NUL, as on a phone.
std::string with_end(const std::string &line) { return line + '\n' + '\0'; }

} // namespace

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
                  std::to_string(process_id(process)) +
                  "] <Notice>: " + message);
}

void SyslogHub::add(const Device &device, Outbox *outbox) {
  std::lock_guard<std::mutex> lock(mutex_);
  readers_.push_back(Reader{&device, outbox});
}

void SyslogHub::remove(Outbox *outbox) {
  std::lock_guard<std::mutex> lock(mutex_);
  readers_.erase(std::remove_if(readers_.begin(), readers_.end(),
                                [outbox](const Reader &reader) {
                                  return reader.outbox == outbox;
                                }),
                 readers_.end());
}

void SyslogHub::publish(const Device &device, const std::string &host_name,
                        const std::string &process,
                        const std::string &message) {
  std::string line = syslog_line(host_name, process, message);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Reader &reader : readers_)
    if (reader.device == &device)
      reader.outbox->push(line);
}

void SyslogHub::serve(int fd, const Device &device,
                      const std::string &host_name) {
  Outbox outbox;
  if (!outbox.valid())
    return;
  add(device, &outbox);
  struct Leave {
    SyslogHub &hub;
    Outbox *outbox;
    ~Leave() { hub.remove(outbox); }
  } leave{*this, &outbox};

  for (const std::string &line : recorded_) {
    std::string out = with_end(line);
    if (write_all(fd, out.data(), out.size()) != IoResult::ok)
      return;
  }
  publish(device, host_name, "syslog_relay", "client connected");

  for (;;) {
    OutboxWait ready;
    if (!wait_for_input_or_messages(fd, outbox, &ready))
      return;
    if (ready.input) {
      // A client sends nothing; what it sends is dropped, and its end
      // ends the stream.
      char scratch[512];
      ssize_t got = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
        return;
    }
    if (ready.messages && !write_queued(fd, outbox))
      return;
  }
}

} // namespace lumafex_vdevice

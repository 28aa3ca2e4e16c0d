// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/os_trace_relay.h"

#include <cstdint>

#include "net/socket_io.h"
#include "plist_codec.h"
#include "services/outbox.h"
#include "services/plist_stream.h"

namespace lumafex_vdevice {

namespace {

using plist::Value;

// The processes of a phone that its log shows, with where they live.
struct Process {
  const char *name;
  const char *path;
};
constexpr Process kProcesses[] = {
    {"kernel", "/kernel"},
    {"launchd", "/sbin/launchd"},
    {"lockdownd", "/usr/libexec/lockdownd"},
    {"syslog_relay", "/usr/libexec/syslog_relay"},
    {"os_trace_relay", "/usr/libexec/os_trace_relay"},
    {"SpringBoard", "/System/Library/CoreServices/SpringBoard.app/SpringBoard"},
    {"backboardd", "/usr/libexec/backboardd"},
    {"syslogd", "/usr/sbin/syslogd"},
    {"afcd", "/usr/libexec/afcd"},
    {"installd", "/usr/libexec/installd"},
    {"mobile_diagnostics_relay", "/usr/libexec/mobile_diagnostics_relay"},
};

std::string path_of(const std::string &process) {
  for (const Process &known : kProcesses)
    if (process == known.name)
      return known.path;
  return "/usr/libexec/" + process;
}

void put_le(std::string &out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void put_be32(std::string &out, uint32_t value) {
  for (int i = 3; i >= 0; --i)
    out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// An answer: the byte 1, a big-endian length and a binary plist.
bool write_answer(int fd, const Value &answer) {
  std::string body = plist::write(answer, plist::Format::binary);
  std::string out(1, '\x01');
  put_be32(out, static_cast<uint32_t>(body.size()));
  out += body;
  return write_all(fd, out.data(), out.size()) == IoResult::ok;
}

Value status(const char *text) {
  Value answer;
  answer.set("Status", Value::string(text));
  return answer;
}

// The pid StartActivity asks for: nullopt for every process.
std::optional<int64_t> asked_pid(const Value &request) {
  const Value *pid = request.find("Pid");
  if (!pid || !pid->is(plist::Type::integer))
    return std::nullopt;
  int64_t value = pid->as_int64();
  if (value < 0 || value == 0xFFFFFFFF)
    return std::nullopt;
  return value;
}

// Answers StartActivity, then streams the log until the client closes or
// the device goes. The client reads from the log as soon as it has the
// answer: the reading starts before the answer goes out.
void stream_log(int fd, SyslogHub &hub, const Device &device,
                const std::string &host_name, std::optional<int64_t> pid) {
  Outbox outbox;
  if (!outbox.valid())
    return;
  auto wanted = [pid](const LogEntry &entry) {
    return !pid || *pid == static_cast<int64_t>(entry.pid);
  };
  SyslogHub::Reading reading(
      hub, device, &outbox,
      [wanted](const LogEntry &entry) -> std::optional<std::string> {
        if (!wanted(entry))
          return std::nullopt;
        return os_trace_entry(entry);
      });
  if (!write_answer(fd, status("RequestSuccessful")))
    return;
  for (const std::string &line : hub.recorded()) {
    LogEntry entry = recorded_log_entry(line, host_name);
    if (!wanted(entry))
      continue;
    std::string out = os_trace_entry(entry);
    if (write_all(fd, out.data(), out.size()) != IoResult::ok)
      return;
  }
  hub.publish(device, host_name, "os_trace_relay", "client connected");
  stream_until_closed(fd, outbox);
}

} // namespace

std::string os_trace_entry(const LogEntry &entry) {
  const std::string process = path_of(entry.process);
  std::string header;
  put_le(header, 2, 1);          // marker
  put_le(header, 8, 4);          // type: a log message
  put_le(header, 0x81, 4);       // header size
  put_le(header, entry.pid, 4);  // pid
  put_le(header, entry.pid, 8);  // process unique ID
  header.append(16, '\0');       // process UUID
  put_le(header, process.size() + 1, 2);
  put_le(header, 0, 8);          // activity ID
  put_le(header, 0, 8);          // parent activity ID
  put_le(header, static_cast<uint64_t>(entry.when.tv_sec), 8);
  put_le(header, static_cast<uint64_t>(entry.when.tv_nsec / 1000), 4);
  put_le(header, 0, 1);
  put_le(header, 0, 1);          // level: Notice
  header.append(6, '\0');
  put_le(header, 0, 8);          // continuous time
  put_le(header, entry.pid, 4);  // thread ID
  put_le(header, 0, 4);
  header.append(16, '\0');       // image UUID
  put_le(header, process.size() + 1, 2); // the image is the process's own
  put_le(header, entry.message.size() + 1, 4);
  put_le(header, 0, 4);          // offset
  put_le(header, 0, 4);          // subsystem length (none)
  put_le(header, 0, 4);          // category length (none)
  put_le(header, 0, 4);
  std::string body = header + process + '\0' + process + '\0' +
                     entry.message + '\0';
  std::string out(1, '\x02');
  put_le(out, body.size(), 4);
  return out + body;
}

Value os_trace_pid_list() {
  Value list;
  for (const Process &process : kProcesses) {
    Value entry;
    entry.set("ProcessName", Value::string(process.name));
    list.set(std::to_string(syslog_process_id(process.name)),
             std::move(entry));
  }
  return list;
}

LogEntry recorded_log_entry(const std::string &line,
                            const std::string &host_name) {
  LogEntry entry{host_name, "syslogd", syslog_process_id("syslogd"), line, {}};
  ::clock_gettime(CLOCK_REALTIME, &entry.when);
  // "Mmm dd hh:mm:ss host process[pid] <Level>: text": the stamp is 15
  // characters, then the host, then the process up to its '['.
  if (line.size() < 16)
    return entry;
  std::size_t host_end = line.find(' ', 16);
  std::size_t open = line.find('[', host_end);
  std::size_t close = line.find("]", open);
  std::size_t text = line.find(">: ", close);
  if (host_end == std::string::npos || open == std::string::npos ||
      close == std::string::npos || text == std::string::npos)
    return entry;
  entry.process = line.substr(host_end + 1, open - host_end - 1);
  try {
    entry.pid = static_cast<unsigned>(
        std::stoul(line.substr(open + 1, close - open - 1)));
  } catch (...) {
    entry.pid = syslog_process_id(entry.process);
  }
  entry.message = line.substr(text + 3);
  return entry;
}

void serve_os_trace_relay(int fd, SyslogHub &hub, const Device &device,
                          const std::string &host_name) {
  PlistStream stream(fd);
  for (;;) {
    auto request = stream.read_request("os_trace_relay");
    if (!request)
      return;
    const std::string *name = request->value.find_string("Request");
    if (name && *name == "StartActivity") {
      stream_log(fd, hub, device, host_name, asked_pid(request->value));
      return;
    }
    if (name && *name == "PidList") {
      Value answer = status("RequestSuccessful");
      answer.set("Payload", os_trace_pid_list());
      if (!write_answer(fd, answer))
        return;
      continue;
    }
    // CreateArchive (the stored log as an archive) and the rest: this
    // device keeps no such archive.
    if (!write_answer(fd, status("RequestFailed")))
      return;
  }
}

} // namespace lumafex_vdevice

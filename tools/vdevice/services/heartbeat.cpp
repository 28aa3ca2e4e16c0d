// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/heartbeat.h"

#include <cerrno>
#include <poll.h>

#include "services/plist_stream.h"

namespace lumafex_vdevice {

namespace {

using plist::Value;
using Clock = std::chrono::steady_clock;

// Whether `fd` has input before `deadline`.
bool input_before(int fd, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() < 0)
      left = std::chrono::milliseconds(0);
    pollfd watched{fd, POLLIN, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    return ready > 0;
  }
}

} // namespace

void serve_heartbeat(int fd, std::chrono::milliseconds interval) {
  PlistStream stream(fd);
  Value marco;
  marco.set("Command", Value::string("Marco"));
  marco.set("Interval",
            Value::integer(std::chrono::duration_cast<std::chrono::seconds>(
                               interval)
                               .count()));
  marco.set("SupportsSleepyTime", Value::boolean(true));
  for (;;) {
    if (!stream.write(marco, plist::Format::binary))
      return;
    // Whatever the host says until the next question (its Polo) is read;
    // its end ends the service.
    Clock::time_point next = Clock::now() + interval;
    while (input_before(fd, next))
      if (!stream.read_request("heartbeat"))
        return;
  }
}

} // namespace lumafex_vdevice

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/quiet_services.h"

#include <unistd.h>

#include "services/plist_stream.h"

namespace lumafex_vdevice {

using plist::Value;

void serve_assertion_agent(int fd) {
  PlistStream stream(fd);
  for (;;) {
    auto request = stream.read_request("assertion_agent");
    if (!request)
      return;
    const std::string *command = request->value.find_string("CommandKey");
    Value answer;
    answer.set("CommandKey", Value::string(command ? *command : ""));
    answer.set("Status", Value::string("Success"));
    if (!stream.write(answer))
      return;
  }
}

void serve_packet_capture(int fd) {
  char sink[256];
  while (::read(fd, sink, sizeof sink) > 0) {
  }
}

} // namespace lumafex_vdevice

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/mobilebackup2.h"

#include "services/device_link.h"

namespace lumafex_vdevice {

namespace {

using plist::Value;

constexpr double kProtocolVersion = 2.1;

Value process_message(Value body) {
  return device_link_message(
      {Value::string("DLMessageProcessMessage"), std::move(body)});
}

Value response(int64_t error_code) {
  Value body;
  body.set("ErrorCode", Value::integer(error_code));
  body.set("MessageName", Value::string("Response"));
  return body;
}

Value hello_answer(const Value &hello) {
  const Value *offered = hello.find("SupportedProtocolVersions");
  bool common = false;
  if (offered && offered->is(plist::Type::array))
    for (const Value &version : offered->items())
      if (version.is(plist::Type::real) &&
          version.as_real() == kProtocolVersion)
        common = true;
  if (!common)
    return response(1);
  Value body = response(0);
  body.set("ProtocolVersion", Value::real(kProtocolVersion));
  return body;
}

Value refusal(bool locked) {
  Value body = response(locked ? 208 : 1);
  body.set("ErrorDescription",
           Value::string(locked ? "Device locked (MBErrorDomain/208)"
                                : "Error copying keychain data "
                                  "(MBErrorDomain/1)"));
  return body;
}

} // namespace

void serve_mobilebackup2(int fd, const std::function<bool()> &locked) {
  DeviceLink link(fd, "mobilebackup2");
  if (!link.exchange_versions(300, 0))
    return;
  for (;;) {
    std::optional<Value> message = link.read();
    if (!message)
      return;
    if (device_link_name(*message) != "DLMessageProcessMessage" ||
        message->items().size() < 2 ||
        !message->items()[1].is(plist::Type::dict))
      continue; // pings and status answers need no reply
    const Value &body = message->items()[1];
    const std::string *name = body.find_string("MessageName");
    Value answer = name && *name == "Hello" ? hello_answer(body)
                                            : refusal(locked());
    if (!link.write(process_message(std::move(answer))))
      return;
  }
}

} // namespace lumafex_vdevice

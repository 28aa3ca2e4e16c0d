// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/device_link.h"

#include "log.h"

namespace lumafex_vdevice {

using plist::Value;

std::string device_link_name(const Value &message) {
  if (!message.is(plist::Type::array) || message.items().empty() ||
      !message.items()[0].is(plist::Type::string))
    return std::string();
  return message.items()[0].text();
}

Value device_link_message(std::initializer_list<Value> items) {
  Value message = Value::array();
  for (const Value &item : items)
    message.push(item);
  return message;
}

bool DeviceLink::exchange_versions(int64_t major, int64_t minor) {
  if (!write(device_link_message({Value::string("DLMessageVersionExchange"),
                                  Value::integer(major),
                                  Value::integer(minor)})))
    return false;
  std::optional<Value> answer = read();
  if (!answer || device_link_name(*answer) != "DLMessageVersionExchange" ||
      answer->items().size() < 2 ||
      answer->items()[1] != Value::string("DLVersionsOk"))
    return false;
  return write(device_link_message({Value::string("DLMessageDeviceReady")}));
}

std::optional<Value> DeviceLink::read() {
  bool bad = false;
  auto message = stream_.read_any(&bad);
  if (!message) {
    if (bad)
      log_line(std::string(service_) +
               ": closing after a message that is no plist");
    return std::nullopt;
  }
  std::string name = device_link_name(message->value);
  if (name.empty()) {
    log_line(std::string(service_) +
             ": closing after a message that is no DeviceLink message");
    return std::nullopt;
  }
  if (name == "DLMessageDisconnect")
    return std::nullopt;
  return std::move(message->value);
}

bool DeviceLink::write(const Value &message) {
  return stream_.write(message, plist::Format::binary);
}

} // namespace lumafex_vdevice

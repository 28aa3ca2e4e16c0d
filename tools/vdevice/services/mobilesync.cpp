// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/mobilesync.h"

#include "services/device_link.h"

namespace lumafex_vdevice {

namespace {

using plist::Value;

constexpr int64_t kDataClassVersion = 106;

bool known_data_class(const std::string &name) {
  for (const char *known :
       {"com.apple.Contacts", "com.apple.Calendars", "com.apple.Bookmarks",
        "com.apple.Notes", "com.apple.MailAccounts"})
    if (name == known)
      return true;
  return false;
}

std::string item_text(const Value &message, std::size_t index) {
  if (message.items().size() <= index ||
      !message.items()[index].is(plist::Type::string))
    return std::string();
  return message.items()[index].text();
}

Value named(const char *name, const std::string &data_class) {
  return device_link_message(
      {Value::string(name), Value::string(data_class)});
}

// The answer to one host message; nullopt for one that needs none.
std::optional<Value> answer(const Value &message) {
  const std::string name = device_link_name(message);
  const std::string data_class = item_text(message, 1);
  if (name == "SDMessageSyncDataClassWithDevice") {
    if (!known_data_class(data_class)) {
      Value refused = named("SDMessageRefuseToSyncDataClassWithComputer",
                            data_class);
      refused.push(Value::string("This data class is not synced with a "
                                 "computer on this device"));
      return refused;
    }
    Value sync = named("SDMessageSyncDataClassWithComputer", data_class);
    sync.push(Value::string("---")); // the device's anchor: nothing yet
    sync.push(Value::string(item_text(message, 3)));
    sync.push(Value::string("SDSyncTypeSlow"));
    sync.push(Value::integer(kDataClassVersion));
    return sync;
  }
  if (name == "SDMessageGetAllRecordsFromDevice" ||
      name == "SDMessageGetChangesFromDevice") {
    Value changes = named("SDMessageProcessChanges", data_class);
    changes.push(Value()); // no records
    changes.push(Value::boolean(false));
    return changes;
  }
  if (name == "SDMessageProcessChanges") {
    Value remap = named("SDMessageRemapRecordIdentifiers", data_class);
    remap.push(Value());
    return remap;
  }
  if (name == "SDMessageClearAllRecordsOnDevice")
    return named("SDMessageDeviceWillClearAllRecords", data_class);
  if (name == "SDMessageFinishSessionOnDevice")
    return named("SDMessageDeviceFinishedSession", data_class);
  return std::nullopt; // acknowledgements, pings, a cancelled session
}

} // namespace

void serve_mobilesync(int fd, bool newer) {
  DeviceLink link(fd, "mobilesync");
  if (!link.exchange_versions(newer ? 400 : 300, 100))
    return;
  for (;;) {
    std::optional<Value> message = link.read();
    if (!message)
      return;
    if (auto reply = answer(*message))
      if (!link.write(*reply))
        return;
  }
}

} // namespace lumafex_vdevice

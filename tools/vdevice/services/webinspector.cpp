// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/webinspector.h"

#include "plist_codec.h"
#include "services/plist_stream.h"

namespace lumafex_vdevice {

namespace {

using plist::Value;

Value rpc(const char *selector, const char *key, Value value) {
  Value argument;
  argument.set(key, std::move(value));
  Value message;
  message.set("__argument", std::move(argument));
  message.set("__selector", Value::string(selector));
  return message;
}

// Before iOS 11 each message travels as the data of a binary plist under
// WIRFinalMessageKey (or in pieces under WIRPartialMessageKey, the last
// under WIRFinalMessageKey), as libimobiledevice still sends them; later
// phones send the message itself. Answers go in the form the request came
// in.
class InspectorStream {
public:
  explicit InspectorStream(int fd) : stream_(fd) {}

  std::optional<Value> read() {
    std::string pieces;
    for (;;) {
      auto message = stream_.read_request("webinspector");
      if (!message)
        return std::nullopt;
      const Value *final_piece = message->value.find("WIRFinalMessageKey");
      const Value *piece = message->value.find("WIRPartialMessageKey");
      if (!final_piece && !piece) {
        wrapped_ = false;
        return std::move(message->value);
      }
      wrapped_ = true;
      pieces += (final_piece ? final_piece : piece)->text();
      if (final_piece) {
        auto inner = plist::parse(pieces);
        if (!inner || !inner->value.is(plist::Type::dict))
          return std::nullopt;
        return std::move(inner->value);
      }
    }
  }

  bool write(const Value &message) {
    if (!wrapped_)
      return stream_.write(message);
    Value outer;
    outer.set("WIRFinalMessageKey",
              Value::data(plist::write(message, plist::Format::binary)));
    return stream_.write(outer, plist::Format::binary);
  }

private:
  PlistStream stream_;
  bool wrapped_ = false;
};

} // namespace

void serve_webinspector(int fd) {
  InspectorStream stream(fd);
  for (;;) {
    std::optional<Value> request = stream.read();
    if (!request)
      return;
    const std::string *selector = request->find_string("__selector");
    if (!selector)
      continue;
    if (*selector == "_rpc_reportIdentifier:") {
      if (!stream.write(rpc("_rpc_reportCurrentState:",
                            "WIRAutomationAvailabilityKey",
                            Value::string(
                                "WIRAutomationAvailabilityNotAvailable"))) ||
          !stream.write(rpc("_rpc_reportConnectedDriverList:",
                            "WIRDriverDictionaryKey", Value())))
        return;
    }
    if (*selector == "_rpc_reportIdentifier:" ||
        *selector == "_rpc_getConnectedApplications:")
      if (!stream.write(rpc("_rpc_reportConnectedApplicationList:",
                            "WIRApplicationDictionaryKey", Value())))
        return;
  }
}

} // namespace lumafex_vdevice

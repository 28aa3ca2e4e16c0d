// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to lockdown as a host's stream of framed requests,
// through the same session logic that serves real connections: values,
// pairing with whatever certificates the bytes hold, sessions, services.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "device_model.h"
#include "lockdown_domains.h"
#include "lockdown_message.h"
#include "lockdown_service.h"

using namespace lumafex_vdevice;

namespace {

DeviceModel &model() {
  static DeviceModel *instance = [] {
    DeviceSetup setup;
    setup.udid = "fuzz";
    std::string error;
    setup.values = *compose_default_domain(setup.udid, 0, 1, {}, &error);
    setup.trusted_hosts.push_back("KNOWN-HOST");
    std::vector<DeviceSetup> setups;
    setups.push_back(std::move(setup));
    auto *m = new DeviceModel(std::move(setups), nullptr);
    m->attach(m->at(0));
    return m;
  }();
  return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  static const LockdownConfig config = [] {
    LockdownConfig c;
    c.data_root = ".";
    c.trust_dialog.pending_answers = 0; // reach what follows a pairing
    return c;
  }();
  DeviceModel &m = model();
  Device &device = m.at(0);
  LockdownSession session(
      device, m,
      [](Device &, const std::string &) -> std::optional<uint16_t> {
        return 49999;
      },
      config);
  std::size_t at = 0;
  while (size - at >= 4) {
    auto length = decode_lockdown_length(data + at);
    if (!length)
      break;
    at += 4;
    if (*length > size - at)
      break;
    std::string_view body(reinterpret_cast<const char *>(data + at), *length);
    at += *length;
    auto request = decode_lockdown_request(body);
    if (!request)
      break; // the connection would be closed here
    LockdownReply reply = session.handle(request->value);
    // Every answer names its request, or says why it cannot.
    if (!reply.body.find_string("Request") && !reply.body.find_string("Error"))
      __builtin_trap();
    encode_lockdown_message(reply.body, request->format);
  }
  return 0;
}

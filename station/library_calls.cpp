// SPDX-License-Identifier: LGPL-2.1-or-later
#include "library_calls.h"

#include <mutex>

#include "Lumafex.h"

namespace station {
namespace {

std::mutex &bring_up_turn() {
  static std::mutex turn;
  return turn;
}

} // namespace

lumafex_tool::BringUp bring_up_device(void *device) {
  std::lock_guard<std::mutex> turn(bring_up_turn());
  return lumafex_tool::bring_up(device);
}

std::vector<std::optional<std::string>>
read_properties(void *device, const std::vector<std::string> &keys) {
  std::vector<const char *> key_list;
  for (const std::string &key : keys)
    key_list.push_back(key.c_str());
  key_list.push_back(nullptr);
  // One entry per key and the final null entry FreeDeviceInfo expects.
  std::vector<char *> values(keys.size() + 1, nullptr);
  {
    std::lock_guard<std::mutex> turn(bring_up_turn());
    GetDeviceInfo(device, key_list.data(), values.data());
  }
  std::vector<std::optional<std::string>> read;
  for (size_t i = 0; i < keys.size(); ++i)
    read.push_back(values[i] != nullptr ? std::optional<std::string>(values[i])
                                        : std::nullopt);
  FreeDeviceInfo(values.data());
  return read;
}

ServiceConnection::ServiceConnection(void *device, Service service) {
  connection_ = service == Service::files ? AFCCreateManager(device, &status_)
                                          : CRASHCreateManager(device, &status_);
}

ServiceConnection::~ServiceConnection() {
  if (connection_ != nullptr)
    AFCDeleteManager(connection_);
}

} // namespace station

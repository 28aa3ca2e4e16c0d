// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_info.h"

#include "Lumafex.h"
#include "tool_extras.h"

namespace lumafex_tool {
namespace {

// The value list GetDeviceInfo fills: one entry per key and a final null
// one, released with FreeDeviceInfo on every way out.
class ValueList {
public:
  explicit ValueList(size_t keys) : values_(keys + 1, nullptr) {}
  ~ValueList() { FreeDeviceInfo(values_.data()); }
  ValueList(const ValueList &) = delete;
  ValueList &operator=(const ValueList &) = delete;
  char **data() { return values_.data(); }
  const char *at(size_t index) const { return values_[index]; }

private:
  std::vector<char *> values_;
};

// The values of an unpaired device, read without GetDeviceInfo, which
// would ask it to pair: the few it tells anyone, as text.
std::vector<std::optional<std::string>>
values_without_pairing(void *device, const std::vector<std::string> &keys) {
  using lumafex::tool_extras::DeviceValue;
  lumafex::tool_extras::ValuesRead read =
      lumafex::tool_extras::read_device_values(device, "", "");
  std::vector<std::optional<std::string>> result(keys.size());
  if (read.status != 0)
    return result;
  for (const auto &[key, value] : read.value.members) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != key)
        continue;
      if (value.kind == DeviceValue::Kind::string)
        result[i] = value.text;
      else if (value.kind == DeviceValue::Kind::integer)
        result[i] = std::to_string(value.integer);
      else if (value.kind == DeviceValue::Kind::boolean)
        result[i] = value.integer ? "true" : "false";
    }
  }
  return result;
}

} // namespace

std::vector<std::optional<std::string>>
read_device_values(void *device, const std::vector<std::string> &keys) {
  if (!lumafex::tool_extras::is_paired(device))
    return values_without_pairing(device, keys);
  std::vector<const char *> key_list;
  key_list.reserve(keys.size() + 1);
  for (const std::string &key : keys)
    key_list.push_back(key.c_str());
  key_list.push_back(nullptr);

  ValueList values(keys.size());
  GetDeviceInfo(device, key_list.data(), values.data());

  std::vector<std::optional<std::string>> result;
  result.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const char *value = values.at(i);
    if (value != nullptr)
      result.emplace_back(value);
    else
      result.emplace_back(std::nullopt);
  }
  return result;
}

std::optional<std::string> read_device_value(void *device,
                                             const std::string &key) {
  return read_device_values(device, {key}).front();
}

const std::vector<std::string> &default_info_keys() {
  static const std::vector<std::string> keys = {
      "DeviceName",      "DeviceClass",  "ProductType",      "HardwareModel",
      "ProductVersion",  "BuildVersion", "SerialNumber",     "UniqueDeviceID",
      "CPUArchitecture", "UniqueChipID", "PasswordProtected"};
  return keys;
}

} // namespace lumafex_tool

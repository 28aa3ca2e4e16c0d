// SPDX-License-Identifier: LGPL-2.1-or-later
// Device properties through GetDeviceInfo, with the value list released
// however the caller leaves.
#ifndef LUMAFEX_TOOL_DEVICE_INFO_H
#define LUMAFEX_TOOL_DEVICE_INFO_H

#include <optional>
#include <string>
#include <vector>

namespace lumafex_tool {

// The values of `keys` on `device`, index-aligned; nullopt where the device
// has no value. GetDeviceInfo brings the device up for the call and leaves
// it disconnected; a device this computer is not paired with is read
// without it, since GetDeviceInfo would ask it to pair, and tells only
// what it tells anyone.
std::vector<std::optional<std::string>>
read_device_values(void *device, const std::vector<std::string> &keys);

// One value, or nullopt.
std::optional<std::string> read_device_value(void *device,
                                             const std::string &key);

// The property set `info` shows when no keys are given.
const std::vector<std::string> &default_info_keys();

} // namespace lumafex_tool

#endif

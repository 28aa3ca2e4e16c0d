// SPDX-License-Identifier: LGPL-2.1-or-later
// Device values of every kind (tool_extras.h's DeviceValue) for people and
// programs: text lines with nested values indented, and JSON of the same
// shape.
#ifndef LUMAFEX_TOOL_DEVICE_VALUES_H
#define LUMAFEX_TOOL_DEVICE_VALUES_H

#include <stdio.h>

#include <string>

#include "json_output.h"
#include "tool_extras.h"

namespace lumafex_tool {

using DeviceValue = lumafex::tool_extras::DeviceValue;

// Strings and dates as strings, data as base64, numbers and booleans as
// JSON has them, arrays and dictionaries as arrays and objects.
Json device_value_json(const DeviceValue &value);

// "Key: value", or for an array or a dictionary "Key:" followed by its
// items ("  - item") or members ("  Name: value"), two spaces deeper for
// each level. An empty one shows as "[]" or "{}".
void print_device_value(FILE *out, const std::string &key,
                        const DeviceValue &value, int depth = 0);

// A dictionary's member, or null.
const DeviceValue *member_of(const DeviceValue &dictionary,
                             const std::string &key);

} // namespace lumafex_tool

#endif

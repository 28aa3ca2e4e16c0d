// SPDX-License-Identifier: LGPL-2.1-or-later
// Machine-readable output (--json) with nlohmann-json.
#ifndef LUMAFEX_TOOL_JSON_OUTPUT_H
#define LUMAFEX_TOOL_JSON_OUTPUT_H

#include <stdio.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Lumafex.h"

namespace lumafex_tool {

// Keys stay in the order they were added.
using Json = nlohmann::ordered_json;

// Pretty-printed, followed by a newline. Texts from the device that are
// not valid UTF-8 have their bad bytes replaced rather than failing.
void print_json(FILE *out, const Json &value);

// On one line, followed by a newline: one event of a stream.
void print_json_line(FILE *out, const Json &value);

// A text that may be missing: a string or null.
Json optional_text(const std::optional<std::string> &text);

// A device property as GetDeviceInfo gives it (text), as the JSON value of
// its kind: true/false for the properties a device keeps as booleans,
// numbers for those it keeps as numbers, a string for the rest (and for a
// value that does not read as its kind), null when missing.
Json property_json(const std::string &key,
                   const std::optional<std::string> &value);

// An object's modification time as "modified_ns" (nanoseconds since the
// epoch) and "modified" (its UTC text), both null when it is not known.
void add_modified(Json &object, std::optional<long long> nanoseconds);

// One object's file information: path, type, size, links (a number, or null
// when the device gave none), modified.
Json file_info_json(const std::string &path, const AFCFileInfo_t &info);

// A tree summary: path, bytes, files, directories.
Json tree_totals_json(const std::string &path, const AFCFileInfo_t &totals);

} // namespace lumafex_tool

#endif

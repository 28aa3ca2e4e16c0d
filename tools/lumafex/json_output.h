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

// A text that may be missing: a string or null.
Json optional_text(const std::optional<std::string> &text);

// One object's file information: path, type, size, links, modified.
Json file_info_json(const std::string &path, const AFCFileInfo_t &info);

// A tree summary: path, bytes, files, directories.
Json tree_totals_json(const std::string &path, const AFCFileInfo_t &totals);

} // namespace lumafex_tool

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// How many terminal columns a UTF-8 text takes, for tables that line up
// with names in any script.
#ifndef LUMAFEX_TOOL_TEXT_WIDTH_H
#define LUMAFEX_TOOL_TEXT_WIDTH_H

#include <string>

namespace lumafex_tool {

// Columns of `text` on a terminal: East Asian wide characters and emoji
// take two, combining marks and other zero-width characters none, the rest
// one. A byte that does not start a valid UTF-8 sequence counts as one
// column, as terminals show a replacement character for it.
size_t display_width(const std::string &text);

} // namespace lumafex_tool

#endif

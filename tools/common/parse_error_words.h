// SPDX-License-Identifier: LGPL-2.1-or-later
// The command-line parser's (CLI11's) messages in the tools' own words.
#ifndef LUMAFEX_TOOLS_COMMON_PARSE_ERROR_WORDS_H
#define LUMAFEX_TOOLS_COMMON_PARSE_ERROR_WORDS_H

#include <string>

#include <CLI/Error.hpp>

namespace lumafex_common {

// "unknown option --x", "unexpected argument x", "--x needs a value",
// "--x takes no value"; any other message as the parser words it, starting
// in lower case.
std::string parse_error_words(const CLI::ParseError &error);

} // namespace lumafex_common

#endif

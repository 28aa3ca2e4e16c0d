// SPDX-License-Identifier: LGPL-2.1-or-later
// A command that cannot finish: its one-line message ends up on standard
// error as "lumafex COMMAND: MESSAGE", and the tool exits with 1.
#ifndef LUMAFEX_TOOL_TOOL_FAILURE_H
#define LUMAFEX_TOOL_TOOL_FAILURE_H

#include <stdexcept>
#include <string>

namespace lumafex_tool {

class ToolFailure : public std::runtime_error {
public:
  explicit ToolFailure(const std::string &message)
      : std::runtime_error(message) {}
};

// A mistake in how the tool was called that the parser cannot see (exit 2).
class UsageFailure : public std::runtime_error {
public:
  explicit UsageFailure(const std::string &message)
      : std::runtime_error(message) {}
};

} // namespace lumafex_tool

#endif

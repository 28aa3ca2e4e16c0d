// SPDX-License-Identifier: LGPL-2.1-or-later
// Keeps the tool's own output apart from the library's.
//
// The library prints its diagnostic lines ("[RET]AMDeviceConnect() = 0")
// with printf to standard output. A tool whose output may be parsed
// (--json) cannot share that stream, so the tool moves its own output to a
// copy of the original descriptor and points descriptor 1 elsewhere: at
// standard error when the user asked to see the library's lines, at
// /dev/null otherwise.
#ifndef LUMAFEX_TOOL_TOOL_OUTPUT_H
#define LUMAFEX_TOOL_TOOL_OUTPUT_H

#include <stdio.h>

namespace lumafex_tool {

// Call once, before the first library call. Returns false (and leaves the
// streams as they are) when the descriptors cannot be arranged.
bool separate_library_output(bool show_library_lines);

// Where the tool writes its results: the original standard output.
FILE *tool_out();

// True when tool_out() is a terminal, so progress bars may be drawn.
bool tool_out_is_terminal();

} // namespace lumafex_tool

#endif

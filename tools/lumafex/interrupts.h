// Ctrl-C as a request to stop: long work polls interrupted() and winds
// down (a transfer cancels through its progress function), so that the
// library cleans up as it does for any cancel. A second Ctrl-C ends the
// process at once.
#ifndef LUMAFEX_TOOL_INTERRUPTS_H
#define LUMAFEX_TOOL_INTERRUPTS_H

namespace lumafex_tool {

// Catches SIGINT (and SIGTERM and SIGHUP, which ask the same) from now on.
void catch_interrupts();

// True once an interrupt has been caught.
bool interrupted();

// The signal caught first, or 0.
int interrupt_signal();

} // namespace lumafex_tool

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// Ctrl-C (SIGINT), SIGTERM, SIGHUP and SIGPIPE, dealt with on a thread of
// their own.
//
// start_signal_thread() runs first in main(). The signal handler only
// passes the signal's number to that thread, which then does the work; the
// threads made later (the library's included) inherit a block of the first
// three signals, so that a signal does not cut into the library's calls.
// A broken pipe (SIGPIPE, as when what reads the tool's output goes away)
// is not blocked, since it comes to the thread that wrote, and is then
// dealt with as the others are.
//
// Until a command calls catch_interrupts(), a signal ends the process at
// once. After it, the first signal only sets interrupted() and prints the
// command's notice: long work polls interrupted() and winds down (a
// transfer cancels through its progress function), so that the library
// cleans up as it does for any cancel. A second signal ends the process at
// once. Ending at once first runs the registered AbortActions (removing a
// partial copy, say), so that nothing half-done is left behind.
//
// An interrupted run ends by the signal itself (end_by_signal), so that a
// shell sees 128 + its number (130 for Ctrl-C) and a script's loop stops
// too.
#ifndef LUMAFEX_TOOL_INTERRUPTS_H
#define LUMAFEX_TOOL_INTERRUPTS_H

#include <functional>
#include <string>

namespace lumafex_tool {

void start_signal_thread();

// From now on the first signal asks to stop, and `notice` (one line, such
// as "stopping after the current file") is printed on standard error when
// it comes; "" prints nothing.
void catch_interrupts(const std::string &notice = "stopping");

// Changes the notice of the first signal, for the work that follows.
void set_interrupt_notice(const std::string &notice);

// True once an interrupt has been caught.
bool interrupted();

// The signal caught first, or 0.
int interrupt_signal();

// Ends the process by `signal`, with its default action. Streams are not
// flushed: the caller does that where it is safe.
[[noreturn]] void end_by_signal(int signal);

// Work to do should the process end at once while this object lives. The
// action runs on the signal thread while the rest of the process stands
// where it was, so it must be safe against that (removing a path is).
// `outcome` is printed after it, as in "the partial copy was removed".
class AbortAction {
public:
  AbortAction(std::function<void()> action, std::string outcome);
  ~AbortAction();
  AbortAction(const AbortAction &) = delete;
  AbortAction &operator=(const AbortAction &) = delete;

  // Runs `work` (finishing what the action would undo, such as renaming a
  // copy into place) so that an abort cannot come in between, then drops
  // the action; if `work` throws, the action stays.
  void complete(const std::function<void()> &work);

private:
  void drop_locked();
  bool active_ = true;
};

} // namespace lumafex_tool

#endif

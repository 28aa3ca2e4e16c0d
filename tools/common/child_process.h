// SPDX-License-Identifier: LGPL-2.1-or-later
// A helper program run as a child of this one: started with its arguments,
// spoken to line by line over its standard input and output, and stopped
// in order on every way out (the virtual device, for one).
#ifndef LUMAFEX_TOOLS_COMMON_CHILD_PROCESS_H
#define LUMAFEX_TOOLS_COMMON_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace lumafex_common {

struct ChildOptions {
  // In a process group of its own, so that a Ctrl-C at the terminal reaches
  // only the parent, which then stops the child in order.
  bool own_process_group = false;
  // The file its standard error goes to, made or emptied; "" leaves it on
  // the parent's.
  std::string stderr_path;
  // How long stop() lets it end after "quit", and then after SIGTERM.
  int quit_seconds = 5;
  int terminate_seconds = 3;
  // Variables of its environment on top of this process's: each replaces
  // an inherited one of the same name.
  std::vector<std::pair<std::string, std::string>> environment;
};

class ChildProcess {
public:
  // Starts argv[0], a path (not looked up in PATH), with `argv`. The child
  // begins with the default handling of the signals a parent tends to catch
  // or ignore, and with no signal blocked. Throws std::runtime_error when
  // it cannot be started.
  explicit ChildProcess(const std::vector<std::string> &argv,
                        const ChildOptions &options = {});
  // Stops it if it still runs; no zombie and no descriptor is left behind.
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // Its process id; -1 once it has ended and been waited for.
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // Writes one line to its input; false when that cannot be done (its
  // input is closed or it has gone). A child that has gone makes the write
  // fail rather than raise SIGPIPE in this process.
  bool send(const std::string &line);
  // The next line of its output, without the newline; "" at the end of
  // its output or when none came within `timeout_seconds`.
  std::string read_line(int timeout_seconds);
  // send() then read_line(): the reply to one command, or "".
  std::string command(const std::string &line, int timeout_seconds);

  // Sends signal `number` to it; false if it has been waited for already
  // or the signal could not be sent.
  bool send_signal(int number);

  // Stops it (SIGSTOP) and waits up to `timeout_seconds` until it has
  // stopped as a whole: no thread of it runs once this returns true. The
  // child must be running; SIGCONT lets it run on.
  bool suspend(int timeout_seconds);

  // Waits up to `timeout_seconds` for it to end by itself. Its exit
  // status, or -1 when it still runs or was ended by a signal.
  int wait(int timeout_seconds);

  // Ends it: "quit" and the end of its input, then SIGTERM, then SIGKILL,
  // each given its time, and waits for it. True when it ended by itself
  // after "quit" with status 0; false otherwise, and when it had already
  // been waited for.
  bool stop();

private:
  void close_pipes();

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
  int quit_seconds_;
  int terminate_seconds_;
};

} // namespace lumafex_common

#endif

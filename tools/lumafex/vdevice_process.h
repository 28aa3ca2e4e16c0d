// SPDX-License-Identifier: LGPL-2.1-or-later
// The virtual device as a child process: started with its options, told
// what to do through its standard input, stopped on every way out.
#ifndef LUMAFEX_TOOL_VDEVICE_PROCESS_H
#define LUMAFEX_TOOL_VDEVICE_PROCESS_H

#include <string>
#include <vector>

#include "child_process.h"
#include "tool_failure.h"
#include "usb_testbed_environment.h"

namespace lumafex_tool {

// The virtual device was asked for --usb-testbed and cannot have it here;
// what() is its reason (umockdev or the program's USB module is missing).
class UsbTestbedMissing : public ToolFailure {
public:
  using ToolFailure::ToolFailure;
};

// The lumafex-vdevice program beside this tool: in the same directory (an
// installed layout) or in the build tree's tools/vdevice. "" if neither.
std::string find_vdevice_program();

class VdeviceProcess {
public:
  // Starts `program` with `arguments`, its standard error going to
  // `log_path`, in a process group of its own so that the terminal's Ctrl-C
  // reaches only this tool, which then stops it in order. Waits up to
  // `ready_seconds` for its "ready" line; throws ToolFailure otherwise
  // (UsbTestbedMissing when --usb-testbed cannot be had).
  VdeviceProcess(const std::string &program,
                 const std::vector<std::string> &arguments,
                 const std::string &log_path, int ready_seconds);
  // Stops it (quit, then signals) if it still runs.
  ~VdeviceProcess();
  VdeviceProcess(const VdeviceProcess &) = delete;
  VdeviceProcess &operator=(const VdeviceProcess &) = delete;

  // Sends one command ("detach") and returns its answer line ("ok" or
  // "error: ..."), or "" when none came in time.
  std::string command(const std::string &line, int timeout_seconds = 10);

  // Ends it: "quit", then SIGTERM, then SIGKILL, each given a little time.
  // True when it ended by itself with status 0.
  bool stop();

  pid_t pid() const { return child_.pid(); }

  // With --usb-testbed: what a host process must start with to see the
  // testbed (empty without it).
  const std::vector<lumafex_common::EnvironmentVariable> &
  printed_environment() const {
    return printed_environment_;
  }

private:
  lumafex_common::ChildProcess child_;
  std::vector<lumafex_common::EnvironmentVariable> printed_environment_;
};

} // namespace lumafex_tool

#endif

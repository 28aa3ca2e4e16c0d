// SPDX-License-Identifier: LGPL-2.1-or-later
// What the commands of one run share: the parsed options, where output
// goes, and (once a command needs a device) the device watcher.
#ifndef LUMAFEX_TOOL_TOOL_SESSION_H
#define LUMAFEX_TOOL_TOOL_SESSION_H

#include <stdio.h>

#include <chrono>
#include <memory>
#include <string>

#include "command_line.h"
#include "device_choice.h"
#include "device_watcher.h"

namespace lumafex_tool {

class ToolSession {
public:
  explicit ToolSession(const Arguments &arguments) : arguments_(arguments) {}

  const Arguments &arguments() const { return arguments_; }
  FILE *out() const;
  // Progress goes to standard error, and only to a terminal, so that the
  // output stays clean for a program or a file (--json included); none
  // with -q.
  FILE *progress_terminal() const;
  // A line saying what was done ("/a -> b: 1.0 MiB in 0.10 s"), printed
  // unless -q asks for quiet.
  void report(const std::string &line) const;

  // Started on first use.
  DeviceWatcher &watcher();
  UdidCache &udids() { return udids_; }

  // How long to wait for a device: -w, else `fallback`; never less than
  // the time usbmuxd takes to report the devices attached already.
  std::chrono::milliseconds wait(std::chrono::milliseconds fallback) const;

  // The device the global options select, of the modes given.
  ChosenDevice device(Modes modes = Modes::normal);

private:
  const Arguments &arguments_;
  std::unique_ptr<DeviceWatcher> watcher_;
  UdidCache udids_;
};

} // namespace lumafex_tool

#endif

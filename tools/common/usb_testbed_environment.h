// SPDX-License-Identifier: LGPL-2.1-or-later
// What a host process started by this one needs to see the virtual
// device's USB testbed (lumafex-vdevice --usb-testbed), which prints it as
// "env NAME=VALUE" lines before "ready". libusb looks for devices when it
// is loaded, so the host has to start with it: a child process, given
// this as ChildOptions::environment.
#ifndef LUMAFEX_TOOLS_COMMON_USB_TESTBED_ENVIRONMENT_H
#define LUMAFEX_TOOLS_COMMON_USB_TESTBED_ENVIRONMENT_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumafex_common {

class ChildProcess;

using EnvironmentVariable = std::pair<std::string, std::string>;

// How the virtual device ends when --usb-testbed cannot be had (umockdev
// is not installed).
constexpr int kExitNoUsbTestbed = 3;

// NAME and VALUE of one "env NAME=VALUE" line; nullopt for another line.
std::optional<EnvironmentVariable>
parse_environment_line(const std::string &line);

// Reads the virtual device's first lines, each within `timeout_seconds`:
// the "env" ones go to `printed`, and the line after them ("ready" once it
// accepts connections; "" when none came) is returned.
std::string read_start_lines(ChildProcess &vdevice, int timeout_seconds,
                             std::vector<EnvironmentVariable> *printed);

// The printed variables as a child of this process must have them: the
// preload library goes before any this process has, and a child built
// with AddressSanitizer is told not to mind that its runtime is not the
// first library loaded.
std::vector<EnvironmentVariable>
usb_testbed_environment(const std::vector<EnvironmentVariable> &printed);

} // namespace lumafex_common

#endif

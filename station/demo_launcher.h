// SPDX-License-Identifier: LGPL-2.1-or-later
// `lumafex-station --demo`: the application against the virtual device,
// for a computer with no phone attached.
//
// The launcher writes the demo's sample tree and crash reports into a
// temporary folder, starts lumafex-vdevice on a private socket serving
// them (with its USB testbed where umockdev is there, so that recovery
// mode can be tried too), and runs the application as a child process
// whose environment points the library at that socket; the testbed's
// environment has to be there from the start of the process, since libusb
// reads it when it is loaded. When the window closes, or on Ctrl-C, it
// stops the virtual device and removes the folder.
#ifndef STATION_DEMO_LAUNCHER_H
#define STATION_DEMO_LAUNCHER_H

#include <string>
#include <vector>

namespace station {

struct DemoOptions {
  std::string vdevice_program; // "" to look beside this program
  int reply_delay_ms = 0;      // slows the virtual device down
  std::vector<std::string> window_arguments; // passed to the window (Qt's)
};

// The exit status of the window, or 1 when the demo could not start.
int run_demo(const DemoOptions &options);

// lumafex-vdevice beside this program (installed), or where the build
// made it; "" when neither is there.
std::string find_vdevice();

} // namespace station

#endif

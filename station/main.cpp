// SPDX-License-Identifier: LGPL-2.1-or-later
// lumafex-station: a desktop window onto the phones attached to this
// computer, through libLumafex.
#include <stdio.h>
#include <string.h>

#include <QApplication>

#include <string>

#include "demo_launcher.h"
#include "device_hub.h"
#include "device_list.h"
#include "main_window.h"

namespace {

constexpr char kUsage[] =
    "usage: lumafex-station [--demo [--vdevice PATH] [--fault reply-delay-ms=MS]]\n"
    "  --demo     run against a virtual phone with a sample tree (no phone needed)\n"
    "  --vdevice  the lumafex-vdevice program to start (default: beside this one)\n"
    "  --fault reply-delay-ms=MS  slow the virtual phone's replies down\n";

int usage_error(const char *problem) {
  fprintf(stderr, "lumafex-station: %s\n%s", problem, kUsage);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  bool demo = false;
  station::DemoOptions demo_options;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--demo") {
      demo = true;
    } else if (argument == "--vdevice" && i + 1 < argc) {
      demo_options.vdevice_program = argv[++i];
    } else if (argument == "--fault" && i + 1 < argc) {
      std::string fault = argv[++i];
      const std::string prefix = "reply-delay-ms=";
      if (fault.compare(0, prefix.size(), prefix) != 0)
        return usage_error("the demo takes only --fault reply-delay-ms=MS");
      demo_options.reply_delay_ms = atoi(fault.c_str() + prefix.size());
    } else if (argument == "--help" || argument == "-h") {
      printf("%s", kUsage);
      return 0;
    } else {
      // Qt's own options (-platform offscreen, ...) go on to the window.
      demo_options.window_arguments.push_back(argument);
    }
  }
  // The launcher needs no window of its own; the window it starts is this
  // program again, without --demo.
  if (demo)
    return station::run_demo(demo_options);

  QApplication application(argc, argv);
  application.setApplicationName("Lumafex Station");
  application.setDesktopFileName("lumafex-station");
  // Declared in this order so that they go in the reverse one: the window,
  // then the devices (each worker finishing its current call), then the
  // hub (stopping device_connect's run loop).
  station::DeviceHub hub;
  station::DeviceList devices(hub);
  station::MainWindow window(devices);
  hub.start();
  window.show();
  return application.exec();
}

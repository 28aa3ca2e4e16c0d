#include "command_line.h"

#include <CLI/CLI.hpp>

namespace lumafex_tool {
namespace {

constexpr const char *kDescription =
    "Services Apple mobile devices through libLumafex: device events, "
    "bring-up, properties, recovery mode, files and crash reports.";

void add_json_flag(CLI::App *command, Arguments &arguments) {
  command->add_flag("--json", arguments.json, "Machine-readable output");
}

} // namespace

int parse_command_line(int argc, char **argv, Arguments &arguments) {
  CLI::App app(kDescription, "lumafex");
  // Global options may also follow the subcommand: "lumafex info -u ID".
  app.fallthrough();
  app.require_subcommand(1, 1);
  app.set_version_flag("--version", "lumafex 1.0.0");
  GlobalOptions &global = arguments.global;
  app.add_option("-u,--udid", global.udid,
                 "Use the device with this UDID (normal mode)")
      ->type_name("UDID");
  app.add_flag("-n,--network", global.prefer_network,
               "Prefer a device attached over Wi-Fi to one over USB");
  app.add_option("-w,--wait", global.wait_seconds,
                 "Seconds to wait for a device to attach (default: 1 for "
                 "list, 5 otherwise)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 3600.0).description(""));
  app.add_flag("-v,--verbose", global.verbose,
               "Show the library's own diagnostic lines on standard error");

  CLI::App *list = app.add_subcommand(
      "list", "List attached devices: UDID, USB or Wi-Fi, mode, name, "
              "product type");
  add_json_flag(list, arguments);

  app.add_subcommand("watch", "Print one line per device event until Ctrl-C");
  app.add_subcommand("connect",
                     "Bring the device up (pairing, session) and explain "
                     "the result");

  CLI::App *info = app.add_subcommand(
      "info", "Show device properties (a useful set, or the KEYs given)");
  info->add_option("KEY", arguments.keys, "Property names such as ProductType");
  add_json_flag(info, arguments);

  CLI::App *stat = app.add_subcommand("stat", "Show a device path's file "
                                              "information");
  stat->add_option("PATH", arguments.path, "Device path")->required();
  add_json_flag(stat, arguments);

  CLI::App *du = app.add_subcommand(
      "du", "Total bytes, files and directories of a device tree");
  du->add_option("PATH", arguments.path, "Device path (local with --local)")
      ->required();
  du->add_flag("--local", arguments.local, "Measure a local tree instead");
  add_json_flag(du, arguments);

  CLI::App *crash =
      app.add_subcommand("crash", "Crash-report totals, and whether a recent "
                                  "stacks+backboardd report exists");
  arguments.path = "/";
  crash->add_option("PATH", arguments.path,
                    "Path in the crash-report service (default /)");
  add_json_flag(crash, arguments);

  struct Copy {
    const char *name;
    const char *help;
    const char *source;
    const char *destination;
  };
  const Copy copies[] = {
      {"get", "Copy a device file to the local disk", "DEVICE-PATH",
       "LOCAL-PATH"},
      {"put", "Copy a local file to the device", "LOCAL-PATH", "DEVICE-PATH"},
      {"pull",
       "Copy a device tree to the local disk (LOCAL-DIR becomes its copy)",
       "DEVICE-DIR", "LOCAL-DIR"},
      {"push", "Copy a local tree to the device (DEVICE-DIR becomes its copy)",
       "LOCAL-DIR", "DEVICE-DIR"},
  };
  for (const Copy &copy : copies) {
    CLI::App *command = app.add_subcommand(copy.name, copy.help);
    command->add_option(copy.source, arguments.source, "Source")->required();
    command->add_option(copy.destination, arguments.destination, "Destination")
        ->required();
  }

  CLI::App *mkdir = app.add_subcommand("mkdir", "Create a device directory");
  mkdir->add_option("PATH", arguments.path, "Device path")->required();
  CLI::App *rm =
      app.add_subcommand("rm", "Remove a device file or empty directory");
  rm->add_option("PATH", arguments.path, "Device path")->required();

  CLI::App *recovery =
      app.add_subcommand("recovery", "Move a device into or out of recovery "
                                     "mode");
  recovery->require_subcommand(1, 1);
  recovery->add_subcommand("enter",
                           "Restart a normal-mode device in recovery mode");
  recovery->add_subcommand(
      "exit", "Make a recovery-mode device boot normally (the first one "
              "found; -u does not apply)");

  CLI::App *demo = app.add_subcommand(
      "demo", "Show the library at work on a virtual device with a sample "
              "tree (no hardware needed)");
  demo->add_option("--vdevice", arguments.vdevice_program,
                   "The lumafex-vdevice program (default: found beside "
                   "this tool)");
  demo->add_option("--reply-delay-ms", arguments.reply_delay_ms,
                   "Make the virtual device answer every file request this "
                   "many milliseconds late, to watch the progress bars")
      ->type_name("MS")
      ->check(CLI::Range(0, 10000).description(""));

  for (CLI::App *command : app.get_subcommands([](CLI::App *) { return true; }))
    command->footer("Global options (-u, -n, -w, -v) may also be given here; "
                    "see lumafex --help.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    int code = app.exit(error);
    return code == 0 ? kExitSuccess : kExitUsage;
  }

  for (CLI::App *command : app.get_subcommands()) {
    arguments.command = command->get_name();
    for (CLI::App *action : command->get_subcommands())
      arguments.command += " " + action->get_name();
  }
  return -1;
}

} // namespace lumafex_tool

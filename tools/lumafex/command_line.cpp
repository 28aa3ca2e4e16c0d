// SPDX-License-Identifier: LGPL-2.1-or-later
#include "command_line.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <CLI/CLI.hpp>

#include "parse_error_words.h"

namespace lumafex_tool {
namespace {

constexpr const char *kDescription =
    "Services Apple mobile devices through libLumafex: device events, "
    "bring-up, properties, recovery mode, files and crash reports.";

// The lockdown domains a phone answers in a session (besides the default
// one); --domain takes each by its last part too ("battery").
constexpr const char *kKnownDomains[] = {
    "com.apple.disk_usage",         "com.apple.disk_usage.factory",
    "com.apple.international",      "com.apple.mobile.battery",
    "com.apple.mobile.wireless_lockdown", "com.apple.PurpleBuddy",
};

// `name` as the device knows it: a short name of a known domain made
// whole, anything else as it is.
std::string whole_domain_name(const std::string &name) {
  if (name.find('.') != std::string::npos)
    return name;
  for (const char *domain : kKnownDomains) {
    std::string known = domain;
    size_t dot = known.rfind('.');
    if (known.compare(dot + 1, std::string::npos, name) == 0)
      return known;
  }
  return name;
}

std::string known_domains_text() {
  std::string text;
  for (const char *domain : kKnownDomains)
    text += (text.empty() ? "" : ", ") + std::string(domain);
  return text;
}

void add_json_flag(CLI::App *command, Arguments &arguments) {
  command->add_flag("--json", arguments.json, "Machine-readable output");
}

// A number from `low` to `high`, as people write it: "-w: \"abc\" is not a
// number of seconds from 0 to 3600".
CLI::Validator number_from(double low, double high, const char *unit,
                           bool whole) {
  std::string range =
      std::string(whole ? "a whole number of " : "a number of ") + unit +
      " from " + CLI::detail::to_string(static_cast<long long>(low)) + " to " +
      CLI::detail::to_string(static_cast<long long>(high));
  return CLI::Validator(
      [=](std::string &text) -> std::string {
        const char *start = text.c_str();
        char *end = nullptr;
        errno = 0;
        double value = strtod(start, &end);
        bool number = end != start && *end == '\0' && errno == 0 &&
                      value == value; // not NaN
        if (whole && number)
          number = value == static_cast<double>(static_cast<long long>(value));
        if (number && value >= low && value <= high)
          return std::string();
        return "\"" + text + "\" is not " + range;
      },
      "", "");
}

std::string joined_names(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names)
    text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The first word of argv that is not an option or an option's value,
// from `from` on; -1 when there is none. Of the options before a command,
// only -u and -w take a value.
int first_word(int argc, char **argv, int from) {
  for (int i = from; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--")
      return i + 1 < argc ? i + 1 : -1;
    if (word.size() < 2 || word[0] != '-')
      return i;
    bool long_option = word[1] == '-';
    bool takes_value = long_option ? word == "--udid" || word == "--wait"
                                   : word.back() == 'u' || word.back() == 'w';
    if (takes_value)
      ++i;
  }
  return -1;
}

bool asks_for_help(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "-h" || word == "--help" || word == "-V" || word == "--version")
      return true;
  }
  return false;
}

// Names a command or action that is not there before the parser would say
// only "A subcommand is required". Returns the exit code, or -1.
int check_command_words(const CLI::App &app, int argc, char **argv) {
  if (asks_for_help(argc, argv))
    return -1;
  std::vector<std::string> commands;
  for (const CLI::App *command : app.get_subcommands({}))
    commands.push_back(command->get_name());
  int at = first_word(argc, argv, 1);
  if (at < 0) {
    fprintf(stderr, "lumafex: a command is needed: %s (see lumafex --help)\n",
            joined_names(commands).c_str());
    return kExitUsage;
  }
  std::string name = argv[at];
  const CLI::App *command = nullptr;
  for (const CLI::App *candidate : app.get_subcommands({}))
    if (candidate->get_name() == name)
      command = candidate;
  if (command == nullptr) {
    fprintf(stderr,
            "lumafex: unknown command \"%s\"; the commands are %s (see "
            "lumafex --help)\n",
            name.c_str(), joined_names(commands).c_str());
    return kExitUsage;
  }
  if (command->get_require_subcommand_min() == 0)
    return -1;
  std::vector<std::string> actions;
  for (const CLI::App *action : command->get_subcommands({}))
    actions.push_back(action->get_name());
  int action_at = first_word(argc, argv, at + 1);
  if (action_at < 0) {
    fprintf(stderr, "lumafex %s: an action is needed: %s\n", name.c_str(),
            joined_names(actions).c_str());
    return kExitUsage;
  }
  std::string action = argv[action_at];
  for (const std::string &known : actions)
    if (known == action)
      return -1;
  fprintf(stderr, "lumafex %s: unknown action \"%s\"; the actions are %s\n",
          name.c_str(), action.c_str(), joined_names(actions).c_str());
  return kExitUsage;
}

// "recovery exit": the subcommands the parser had reached.
std::string parsed_path(CLI::App &app) {
  std::string path;
  CLI::App *at = &app;
  while (true) {
    std::vector<CLI::App *> parsed = at->get_subcommands();
    if (parsed.empty())
      return path;
    at = parsed.front();
    path += " " + at->get_name();
  }
}

} // namespace

int parse_command_line(int argc, char **argv, Arguments &arguments) {
  CLI::App app(kDescription, "lumafex");
  // Global options may also follow the subcommand: "lumafex info -u ID".
  app.fallthrough();
  app.require_subcommand(1, 1);
  app.set_version_flag("-V,--version", "lumafex " LUMAFEX_VERSION);
  GlobalOptions &global = arguments.global;
  CLI::Option *udid_option =
      app.add_option("-u,--udid", global.udid,
                     "Use the device with this UDID (or, in recovery or DFU "
                     "mode, this ECID); needed when several are attached")
          ->type_name("UDID");
  app.add_flag("-n,--network", global.prefer_network,
               "Prefer a device attached over Wi-Fi to one over USB");
  app.add_option("-w,--wait", global.wait_seconds,
                 "Seconds to wait for a device to attach (default: 1 for "
                 "list, 5 otherwise)")
      ->type_name("SECONDS")
      ->check(number_from(0, 3600, "seconds", false));
  app.add_flag("-v,--verbose", global.verbose,
               "Show the library's own diagnostic lines on standard error");
  app.add_flag("-q,--quiet", global.quiet,
               "No progress bars, and no lines saying what was done; results "
               "asked for (list, info, ...) and errors are still printed");

  CLI::App *list = app.add_subcommand(
      "list", "List attached devices: UDID, USB or Wi-Fi, mode, name, "
              "product type");
  add_json_flag(list, arguments);

  CLI::App *watch = app.add_subcommand(
      "watch", "Print one line per device event until Ctrl-C");
  watch->add_flag("--json", arguments.json,
                  "One JSON object per line and event");
  app.add_subcommand("connect",
                     "Bring the device up (pairing, session) and explain "
                     "the result");

  CLI::App *info = app.add_subcommand(
      "info", "Show device properties (a useful set, or the KEYs given); "
              "for a device in recovery or DFU mode, its mode and chip");
  info->add_option("KEY", arguments.keys, "Property names such as ProductType");
  CLI::Option *all = info->add_flag(
      "--all", arguments.all, "Every value of the default domain, in full");
  info->add_option("--domain", arguments.domain,
                   "Every value of this domain (or the KEYs given of it): " +
                       known_domains_text() +
                       ", or any other; a known one also by its last part "
                       "(battery)")
      ->type_name("NAME")
      ->excludes(all)
      ->transform([](std::string name) { return whole_domain_name(name); });
  add_json_flag(info, arguments);

  CLI::App *pair = app.add_subcommand(
      "pair", "Ask the device to trust this computer (waits up to 60 s for "
              "\"Trust\" to be answered)");
  add_json_flag(pair, arguments);
  CLI::App *unpair = app.add_subcommand(
      "unpair", "Make the device forget this computer, and remove this "
                "computer's pair record for it");
  add_json_flag(unpair, arguments);
  CLI::App *validate = app.add_subcommand(
      "validate", "Check the pairing without changing it: the record, the "
                  "device's check, a session");
  add_json_flag(validate, arguments);
  CLI::App *pairs = app.add_subcommand(
      "pairs", "This computer's pair records: every attached device, paired "
               "or not, and the records of others usbmuxd keeps");
  add_json_flag(pairs, arguments);

  CLI::App *stat = app.add_subcommand("stat", "Show device paths' file "
                                              "information");
  stat->add_option("PATH", arguments.paths, "Device paths")->required();
  add_json_flag(stat, arguments);

  CLI::App *du = app.add_subcommand(
      "du", "Total bytes, files and directories of device trees");
  du->add_option("PATH", arguments.paths, "Device paths (local with --local)")
      ->required();
  du->add_flag("--local", arguments.local, "Measure a local tree instead");
  add_json_flag(du, arguments);

  CLI::App *ls = app.add_subcommand(
      "ls", "List device directories (the root when no PATH is given)");
  ls->add_option("PATH", arguments.paths, "Device paths");
  ls->add_flag("-l,--long", arguments.long_format,
               "Type, links, size, modification time and link target of "
               "each entry");
  ls->add_flag("-R,--recursive", arguments.recursive,
               "List the directories below too, each under its path");
  ls->add_flag("-p,--slash", arguments.classify,
               "Mark directories with a trailing /");
  // -h is the sizes' flag here, as ls has it; help is --help.
  ls->set_help_flag("--help", "Print this help message and exit");
  ls->add_flag("-h,--human-readable", arguments.human_sizes,
               "With -l, sizes in KiB, MiB, ... (976.6 KiB)");
  add_json_flag(ls, arguments);

  app.add_subcommand("df", "Size, use and free space of the device's file "
                           "system")
      ->add_flag("--json", arguments.json, "Machine-readable output");

  CLI::App *mv = app.add_subcommand(
      "mv", "Rename or move a device file or directory (into DEVICE-DIR if "
            "it is a directory, as mv does)");
  mv->add_option("SOURCE", arguments.source, "Device path")->required();
  mv->add_option("DESTINATION", arguments.destination, "Device path")
      ->required();

  CLI::App *crash =
      app.add_subcommand("crash", "Crash-report totals, and whether a recent "
                                  "stacks+backboardd report exists");
  arguments.path = "/";
  crash->add_option("PATH", arguments.path,
                    "Path in the crash-report service (default /)");
  add_json_flag(crash, arguments);
  CLI::App *crash_pull = crash->add_subcommand(
      "pull", "Copy all crash reports to LOCAL-DIR (made if missing, merged "
              "into if it exists)");
  crash_pull->add_option("LOCAL-DIR", arguments.destination, "Destination")
      ->required();
  add_json_flag(crash_pull, arguments);
  CLI::App *crash_ls = crash->add_subcommand(
      "ls", "List the crash reports (time, size, path), those matching "
            "PATTERN");
  crash_ls->add_option("PATTERN", arguments.pattern,
                       "A shell pattern matched against each report's name "
                       "(its path when it holds a /), such as 'JetsamEvent*'");
  CLI::App *crash_rm = crash->add_subcommand(
      "rm", "Remove the crash reports matching PATTERN ('*' for all)");
  crash_rm
      ->add_option("PATTERN", arguments.pattern,
                   "A shell pattern matched against each report's name "
                   "(its path when it holds a /)")
      ->required();
  for (CLI::App *command : {crash_ls, crash_rm}) {
    command
        ->add_option("--since", arguments.since,
                     "Only reports modified since then: an age (30m, "
                     "12h, 7d, 2w) or a UTC date (2026-12-01, "
                     "2026-12-01T12:00:00Z)")
        ->type_name("WHEN");
    add_json_flag(command, arguments);
  }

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
       "Copy a device tree to the local disk: LOCAL-DIR becomes its copy, "
       "or holds it if LOCAL-DIR is a directory already (as cp -r)",
       "DEVICE-DIR", "LOCAL-DIR"},
      {"push",
       "Copy a local tree to the device: DEVICE-DIR becomes its copy, or "
       "holds it if DEVICE-DIR is a directory already (as cp -r)",
       "LOCAL-DIR", "DEVICE-DIR"},
  };
  for (const Copy &copy : copies) {
    CLI::App *command = app.add_subcommand(copy.name, copy.help);
    command->add_option(copy.source, arguments.source, "Source")->required();
    command->add_option(copy.destination, arguments.destination, "Destination")
        ->required();
    add_json_flag(command, arguments);
    if (std::string(copy.name) != "pull" && std::string(copy.name) != "push")
      continue;
    CLI::Option *sync = command->add_flag(
        "--sync", arguments.sync,
        "Bring the destination (the source's copy itself, made if missing) "
        "up to date: copy only the files whose size or modification time "
        "differ there");
    command
        ->add_flag("--delete", arguments.remove_extra,
                   "With --sync: also remove what the destination holds and "
                   "the source no longer has")
        ->needs(sync);
  }

  CLI::App *mkdir = app.add_subcommand("mkdir", "Create device directories");
  mkdir->add_option("PATH", arguments.paths, "Device paths")->required();
  mkdir->add_flag("-p,--parents", arguments.parents,
                  "Make missing parents too; a directory there already is "
                  "fine");
  CLI::App *rm =
      app.add_subcommand("rm", "Remove device files or empty directories");
  rm->add_option("PATH", arguments.paths, "Device paths")->required();
  rm->add_flag("-r,--recursive", arguments.recursive,
               "Remove directories with everything in them (in one request "
               "where the device has it; otherwise the whole tree is read "
               "first, and one that cannot be read whole is left as it is)");

  CLI::App *name = app.add_subcommand(
      "name", "The device's name; with NEW-NAME, give it that name");
  name->add_option("NEW-NAME", arguments.name, "The name to give the device");
  add_json_flag(name, arguments);

  CLI::App *battery = app.add_subcommand(
      "battery", "Battery health: charge cycles, design and full-charge "
                 "capacity, from the device's IORegistry");
  add_json_flag(battery, arguments);

  app.add_subcommand("restart", "Restart the device");
  app.add_subcommand("shutdown", "Shut the device down");

  CLI::App *syslog = app.add_subcommand(
      "syslog", "The device's live log, until Ctrl-C (or the device goes)");
  syslog->add_option("--process", arguments.process,
                     "Only the lines of this process")
      ->type_name("NAME");
  syslog->add_option("--match", arguments.match,
                     "Only the lines that hold this text")
      ->type_name("TEXT");

  CLI::App *apps = app.add_subcommand(
      "apps", "The installed apps: identifier, name, version");
  apps->add_option("--type", arguments.app_type,
                   "User (default), System or Any")
      ->type_name("TYPE")
      ->check(CLI::IsMember({"User", "System", "Any"}));
  add_json_flag(apps, arguments);

  CLI::App *recovery =
      app.add_subcommand("recovery", "Move a device into or out of recovery "
                                     "mode");
  recovery->require_subcommand(1, 1);
  recovery->add_subcommand("enter",
                           "Restart a normal-mode device in recovery mode");
  recovery->add_subcommand(
      "exit", "Make a recovery-mode device boot normally (-u picks it by "
              "its ECID, which lumafex list shows in every mode; a device "
              "in recovery mode has no UDID)");

  CLI::App *demo = app.add_subcommand(
      "demo", "Show the library at work on a virtual device with a sample "
              "tree (no hardware needed)");
  demo->add_option("--vdevice", arguments.vdevice_program,
                   "The lumafex-vdevice program (default: found beside "
                   "this tool)");
  CLI::Option *fault =
      demo->add_option("--fault", arguments.demo_fault,
                       "reply-delay-ms=MS: make the virtual device answer "
                       "every file request MS milliseconds late, to watch "
                       "the progress bars (the virtual device's own "
                       "spelling)")
          ->type_name("reply-delay-ms=MS")
          ->check(CLI::Validator(
              [](std::string &text) -> std::string {
                const std::string prefix = "reply-delay-ms=";
                if (text.compare(0, prefix.size(), prefix) != 0)
                  return "the demo takes only reply-delay-ms=MS, not \"" +
                         text + "\"";
                std::string number = text.substr(prefix.size());
                return number_from(0, 10000, "milliseconds", true)(number)
                               .empty()
                           ? std::string()
                           : "\"" + text +
                                 "\": MS is not a whole number "
                                 "of milliseconds from 0 to 10000";
              },
              "", ""));
  demo->add_option("--usbmuxd", arguments.demo_usbmuxd,
                   "Reach the virtual device through a real usbmuxd daemon "
                   "run privately on its USB testbed: debian (Debian's "
                   "usbmuxd) or master (the daemon's git master); needs "
                   "root and the source tree's scripts/usbmuxd-private.sh "
                   "(scripts/demo.sh --usbmuxd DAEMON)")
      ->type_name("debian|master")
      ->check(CLI::IsMember({"debian", "master"}));
  demo->add_option("--reply-delay-ms", arguments.reply_delay_ms,
                   "The same as --fault reply-delay-ms=MS")
      ->type_name("MS")
      ->check(number_from(0, 10000, "milliseconds", true))
      ->excludes(fault);

  for (CLI::App *command : app.get_subcommands([](CLI::App *) { return true; }))
    command->footer(
        "Global options (-u, -n, -w, -v, -q) may also be given here; "
        "see lumafex --help.");

  int unknown = check_command_words(app, argc, argv);
  if (unknown >= 0)
    return unknown;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    if (error.get_exit_code() == 0)
      return app.exit(error) == 0 ? kExitSuccess : kExitUsage;
    std::string where = parsed_path(app);
    fprintf(stderr, "lumafex%s: %s (see lumafex%s --help)\n", where.c_str(),
            lumafex_common::parse_error_words(error).c_str(), where.c_str());
    return kExitUsage;
  }
  if (udid_option->count() > 0 && global.udid.empty()) {
    fprintf(stderr, "lumafex: -u needs a UDID; an empty one names no "
                    "device\n");
    return kExitUsage;
  }

  if (!arguments.demo_fault.empty())
    arguments.reply_delay_ms =
        atoi(arguments.demo_fault.c_str() + strlen("reply-delay-ms="));

  for (CLI::App *command : app.get_subcommands()) {
    arguments.command = command->get_name();
    for (CLI::App *action : command->get_subcommands())
      arguments.command += " " + action->get_name();
  }
  return -1;
}

} // namespace lumafex_tool

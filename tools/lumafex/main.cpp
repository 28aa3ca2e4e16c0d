// SPDX-License-Identifier: LGPL-2.1-or-later
// lumafex: a command-line host of libLumafex.
#include <stdio.h>

#include <exception>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "interrupts.h"
#include "json_output.h"
#include "tool_failure.h"
#include "tool_output.h"
#include "tool_session.h"

namespace lumafex_tool {
namespace {

struct CommandEntry {
  const char *name;
  int (*run)(ToolSession &);
};

constexpr CommandEntry kCommands[] = {
    {"list", run_list},
    {"watch", run_watch},
    {"connect", run_connect},
    {"info", run_info},
    {"pair", run_pair},
    {"unpair", run_unpair},
    {"validate", run_validate},
    {"pairs", run_pairs},
    {"stat", run_stat},
    {"du", run_du},
    {"ls", run_ls},
    {"df", run_df},
    {"mv", run_mv},
    {"crash", run_crash},
    {"crash pull", run_crash_pull},
    {"crash ls", run_crash_ls},
    {"crash rm", run_crash_rm},
    {"get", run_get},
    {"put", run_put},
    {"pull", run_pull},
    {"push", run_push},
    {"mkdir", run_mkdir},
    {"rm", run_rm},
    {"recovery enter", run_recovery_enter},
    {"recovery exit", run_recovery_exit},
    {"name", run_name},
    {"battery", run_battery},
    {"restart", run_restart},
    {"shutdown", run_shutdown},
    {"syslog", run_syslog},
    {"apps", run_apps},
    {"demo", run_demo},
};

int run_command(const Arguments &arguments) {
  const std::string &name = arguments.command;
  try {
    for (const CommandEntry &entry : kCommands) {
      if (name == entry.name) {
        ToolSession session(arguments);
        int code = entry.run(session);
        fflush(tool_out());
        return code;
      }
    }
    fprintf(stderr, "lumafex: unknown command \"%s\"\n", name.c_str());
    return kExitUsage;
  } catch (const UsageFailure &failure) {
    fflush(tool_out());
    fprintf(stderr, "lumafex %s: %s\n", name.c_str(), failure.what());
    return kExitUsage;
  } catch (const std::exception &failure) {
    // A program that reads the JSON output learns of the failure there
    // too, not only from the exit status and standard error.
    if (arguments.json)
      print_json(tool_out(), Json{{"error", failure.what()}});
    fflush(tool_out());
    fprintf(stderr, "lumafex %s: %s\n", name.c_str(), failure.what());
    return kExitFailure;
  }
}

} // namespace
} // namespace lumafex_tool

int main(int argc, char **argv) {
  using namespace lumafex_tool;
  // Before any thread exists, so that every thread inherits the block.
  start_signal_thread();
  Arguments arguments;
  int parsed = parse_command_line(argc, argv, arguments);
  if (parsed >= 0)
    return parsed;
  if (!separate_library_output(arguments.global.verbose))
    fprintf(stderr, "lumafex: warning: the library's own lines will mix "
                    "with the output\n");
  int code = run_command(arguments);
  if (interrupted()) {
    // What was stopped has been wound down and reported; end as
    // interrupted programs do, so that the shell knows.
    fflush(nullptr);
    end_by_signal(interrupt_signal());
  }
  return code;
}

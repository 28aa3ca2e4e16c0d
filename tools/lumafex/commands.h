// SPDX-License-Identifier: LGPL-2.1-or-later
// The subcommands. Each returns the exit code, or throws ToolFailure (exit
// 1) or UsageFailure (exit 2) with a one-line message.
#ifndef LUMAFEX_TOOL_COMMANDS_H
#define LUMAFEX_TOOL_COMMANDS_H

#include "tool_session.h"

namespace lumafex_tool {

// Devices: commands_devices.cpp
int run_list(ToolSession &session);
int run_watch(ToolSession &session);
int run_connect(ToolSession &session);
int run_info(ToolSession &session);

// Pairing: commands_pairing.cpp
int run_pair(ToolSession &session);

// Asks `device` to pair, again each second while its trust alert waits for
// an answer, for up to 60 s (saying so on standard error, as lumafex
// `command`); throws ToolFailure unless it paired.
void pair_waiting_for_trust(void *device, const std::string &command);
int run_unpair(ToolSession &session);
int run_validate(ToolSession &session);
int run_pairs(ToolSession &session);

// Files and trees without copying: commands_paths.cpp
int run_stat(ToolSession &session);
int run_du(ToolSession &session);
int run_crash(ToolSession &session);
int run_mkdir(ToolSession &session);
int run_rm(ToolSession &session);

// The file service beyond the library's interface: commands_listing.cpp
int run_ls(ToolSession &session);
int run_mv(ToolSession &session);
int run_df(ToolSession &session);

// Crash reports one by one: commands_crash_reports.cpp
int run_crash_ls(ToolSession &session);
int run_crash_rm(ToolSession &session);

// Copies: commands_copies.cpp
int run_get(ToolSession &session);
int run_put(ToolSession &session);
int run_pull(ToolSession &session);
int run_push(ToolSession &session);
int run_crash_pull(ToolSession &session);

// Recovery mode: commands_recovery.cpp
int run_recovery_enter(ToolSession &session);
int run_recovery_exit(ToolSession &session);

// The demo: demo.cpp
int run_demo(ToolSession &session);
int run_name(ToolSession &session);
int run_battery(ToolSession &session);
int run_restart(ToolSession &session);
int run_shutdown(ToolSession &session);
int run_syslog(ToolSession &session);
int run_apps(ToolSession &session);

} // namespace lumafex_tool

#endif

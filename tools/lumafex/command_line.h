// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's command line: global options, one subcommand and its
// arguments.
#ifndef LUMAFEX_TOOL_COMMAND_LINE_H
#define LUMAFEX_TOOL_COMMAND_LINE_H

#include <string>
#include <vector>

namespace lumafex_tool {

struct GlobalOptions {
  std::string udid;            // -u: this device only
  bool prefer_network = false; // -n: a Wi-Fi attachment over a USB one
  double wait_seconds = -1;    // -w: how long to wait for a device; <0 default
  bool verbose = false;        // -v: show the library's own diagnostic lines
  bool quiet = false;          // -q: no progress, no lines on what was done
};

struct Arguments {
  GlobalOptions global;
  // "list", "watch", ..., "crash pull", "recovery enter", "recovery exit",
  // "demo".
  std::string command;
  bool json = false;
  bool local = false;             // du --local
  bool parents = false;           // mkdir -p
  bool recursive = false;         // rm -r, ls -R
  bool long_format = false;       // ls -l
  bool classify = false;          // ls -p
  bool human_sizes = false;       // ls -h
  std::vector<std::string> keys;  // info
  bool all = false;               // info --all
  std::string domain;             // info --domain
  std::vector<std::string> paths; // stat, du, ls, mkdir, rm
  std::string path;               // crash
  std::string pattern;            // crash ls, crash rm
  std::string since;              // crash ls --since, crash rm --since
  std::string source;             // get, put, pull, push, mv
  std::string destination;        // and crash pull
  bool sync = false;              // pull --sync, push --sync
  bool remove_extra = false;      // pull --sync --delete, push ...
  std::string vdevice_program;    // demo --vdevice
  int reply_delay_ms = 0;         // demo --reply-delay-ms
  std::string demo_usbmuxd;       // demo --usbmuxd: debian, master or ""
  std::string demo_fault;         // demo --fault reply-delay-ms=MS
  std::string name;               // name NEW-NAME
  std::string process;            // syslog --process
  std::string match;              // syslog --match
  std::string app_type = "User";  // apps --type
};

// Exit codes, as the Linux device tools have them.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Parses argv into `arguments`. Returns -1 when the command is to run;
// otherwise the exit code after help (0) or a usage error (2), whose text
// has been printed already.
int parse_command_line(int argc, char **argv, Arguments &arguments);

} // namespace lumafex_tool

#endif

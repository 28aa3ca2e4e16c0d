// SPDX-License-Identifier: LGPL-2.1-or-later
// lumafex_bench: the side-by-side figures of the library against the
// protocol's floor and against what users would pick instead.
//
//   lumafex_bench all [ROW...]   every row (or the named ones), one table
//   lumafex_bench row ROW        the lines of one row
//
// Rows: single-file, tree-summary, tree-copy, local-summary, bring-up,
// scale, the phone rows, and those through the real usbmuxd daemons
// (usbmuxd-phone, usbmuxd-scale). The other commands are the children the
// rows start.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "bench_child.h"
#include "floor.h"
#include "output.h"
#include "rows.h"
#include "settings.h"
#include "table.h"

namespace lumafex_bench {
namespace {

struct RowEntry {
  const char *name;
  const char *number;
  void (*run)();
  // Rows through the real daemons take long and want root: they run when
  // named only.
  bool when_named_only = false;
};

const RowEntry kRows[] = {
    {"phone", "P1, P2, P3", phone_row},
    {"phone-hub", "P4", phone_hub_row},
    {"phone-wifi", "P4", phone_wifi_row},
    {"small-files-phone", "P5", small_files_phone_row},
    {"small-files-wifi", "P5", small_files_wifi_row},
    {"host-cpu", "8", host_cpu_row},
    {"host-cpu-phone", "8", host_cpu_phone_row},
    {"single-file", "1, 7", single_file_row},
    {"tree-summary", "2", tree_summary_row},
    {"tree-copy", "3", tree_copy_row},
    {"local-summary", "4", local_summary_row},
    {"bring-up", "5", bring_up_row},
    {"scale", "6, 7", scale_row},
    {"usbmuxd-phone", "D1", usbmuxd_phone_row, true},
    {"usbmuxd-scale", "D2", usbmuxd_scale_row, true},
    {"usb-raw", "U1", usb_raw_row, true},
    {"usb-link", "U2", usb_link_row, true},
};

const RowEntry *find_row(const std::string &name) {
  for (const RowEntry &row : kRows) {
    if (name == row.name)
      return &row;
  }
  return nullptr;
}

int usage() {
  std::fprintf(stderr, "usage: lumafex_bench all [ROW...] | row ROW\nrows:");
  for (const RowEntry &row : kRows)
    std::fprintf(stderr, " %s", row.name);
  std::fprintf(stderr, "\n");
  return 2;
}

int run_one_row(const RowEntry &row) {
  try {
    row.run();
    return 0;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "row %s failed: %s\n", row.name, error.what());
    TableRow failed;
    failed.row = row.number;
    failed.measure = std::string(row.name) + ": not measured, " + error.what();
    print_row(failed);
    return 1;
  }
}

// Each row in a process of its own: the library has one event callback per
// process, and a row that fails must not take the others with it.
int run_all(const std::vector<std::string> &names) {
  std::vector<const RowEntry *> chosen;
  for (const std::string &name : names) {
    const RowEntry *row = find_row(name);
    if (row == nullptr)
      return usage();
    chosen.push_back(row);
  }
  if (chosen.empty()) {
    for (const RowEntry &row : kRows)
      if (!row.when_named_only)
        chosen.push_back(&row);
  }
  print_header();
  int failures = 0;
  const int limit = static_cast<int>(settings().limits.seconds) * 4 + 600;
  for (const RowEntry *row : chosen) {
    std::fprintf(stderr, "== %s\n", row->name);
    ChildProcess child({self_path(), "row", row->name}, bench_child_options());
    bool any = false;
    for (std::string line; !(line = child.read_line(limit)).empty();) {
      std::fprintf(results(), "%s\n", line.c_str());
      std::fflush(results());
      any = true;
    }
    if (child.wait(60) != 0 || !any)
      ++failures;
  }
  return failures == 0 ? 0 : 1;
}

} // namespace
} // namespace lumafex_bench

int main(int argc, char **argv) {
  using namespace lumafex_bench;
  // A peer or child that has gone (a floor client, a row's reader) must
  // make a write fail, not end a row or the floor server.
  signal(SIGPIPE, SIG_IGN);
  take_standard_output();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty())
    return usage();
  std::string command = arguments[0];
  std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  try {
    if (command == "all")
      return run_all(rest);
    if (command == "row" && rest.size() == 1 && find_row(rest[0]) != nullptr)
      return run_one_row(*find_row(rest[0]));
    if (command == "header") {
      print_header();
      return 0;
    }
    if (command == "floor-server" && rest.size() == 1)
      return run_floor_server(rest[0]);
    if (command == "summary-memory")
      return summary_memory_child(rest);
    if (command == "bring-up-sample")
      return bring_up_child(rest);
    if (command == "usbmuxd-phone-road")
      return usbmuxd_phone_child(rest);
    if (command == "usbmuxd-scale-road")
      return usbmuxd_scale_child(rest);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "%s: %s\n", command.c_str(), error.what());
    return 1;
  }
  return usage();
}

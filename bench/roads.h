// SPDX-License-Identifier: LGPL-2.1-or-later
// The roads from the hosts to the virtual phones that the daemon rows set
// side by side: the virtual device's own usbmuxd stand-in, and a real
// usbmuxd daemon in front of the phones on the USB testbed (Debian's, or
// the daemon's git master).
//
// A process reaches one usbmuxd only (libusbmuxd reads its address once,
// and the library keeps one event callback), so each road runs in a child
// of its own, started with BENCH_USBMUXD set for it. The child prints its
// table lines, each after the name of the case it belongs to, and the
// figures the parent compares across roads; where its daemon or the
// testbed cannot run here it prints why and measures nothing.
#ifndef LUMAFEX_BENCH_ROADS_H
#define LUMAFEX_BENCH_ROADS_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "table.h"

namespace lumafex_bench {

struct Road {
  const char *word;  // "stand-in", or BENCH_USBMUXD's word for the daemon
  const char *label; // how the table names it
};

const std::vector<Road> &stand_in_and_daemons();

// What one road's child printed.
struct RoadResult {
  std::string skipped; // why it measured nothing; "" when it did
  // Table lines by case, and the cases in the order they came.
  std::map<std::string, std::vector<std::string>> lines;
  std::vector<std::string> cases;
  // Figures by case, for comparisons across roads.
  std::map<std::string, double> figures;
};

// Runs `lumafex_bench COMMAND` for each of `roads` in turn and gathers
// what each printed; throws when a child fails.
using RoadResults = std::vector<std::pair<Road, RoadResult>>;
RoadResults run_roads(const std::string &command,
                      const std::vector<Road> &roads);
// Prints every road's lines of case `name`, road after road.
void print_case(const RoadResults &roads, const std::string &name);
// A row `row` for each road that measured nothing, saying why.
void print_skipped(const RoadResults &roads, const std::string &row,
                   const std::string &what);

// The child's side: runs `measure` and returns the child's exit status; a
// daemon or testbed that cannot run here is reported as a skip.
int road_child(const std::function<void()> &measure);
// A table line of case `name`, and a figure of it.
void emit_line(const std::string &name, const TableRow &row);
void emit_figure(const std::string &name, double value);

// The road this process measures (BENCH_USBMUXD), as the table names it.
std::string this_road_label();

} // namespace lumafex_bench

#endif

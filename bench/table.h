// SPDX-License-Identifier: LGPL-2.1-or-later
// The rows of the one Markdown table the benchmark prints.
#ifndef LUMAFEX_BENCH_TABLE_H
#define LUMAFEX_BENCH_TABLE_H

#include <string>
#include <vector>

#include "measure.h"

namespace lumafex_bench {

// How a figure is shown: a rate of MiB/s, of entries/s, a duration, ...
enum class Unit { mebibytes_per_second, per_second, seconds, kibibytes, plain };

std::string format_value(double value, Unit unit);
// "412 MiB/s (398–420)"
std::string format_spread(const Spread &spread, Unit unit);

struct TableRow {
  std::string row;      // "1", "2", ...
  std::string measure;  // what was measured
  std::string ours;     // Lumafex's figure
  std::string baseline; // what it is compared with
  std::string theirs;   // the baseline's figure
  std::string ratio;    // Lumafex / baseline, speed over speed
  std::string goal;     // "≥ 0.95: met", or "—"
};

// A comparison row: our samples and theirs (both in `unit`, higher is
// better unless `lower_is_better`), the ratio per round, and an optional
// goal for the median ratio (0 for none).
TableRow comparison_row(const std::string &row, const std::string &measure,
                        const std::vector<double> &ours,
                        const std::string &baseline,
                        const std::vector<double> &theirs, Unit unit,
                        double goal, bool lower_is_better = false);

// The row as a line of the table, without the newline.
std::string row_text(const TableRow &row);
// Writes one row to standard output, at once, so a later failure keeps it.
void print_row(const TableRow &row);
void print_header();

} // namespace lumafex_bench

#endif

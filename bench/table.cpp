// SPDX-License-Identifier: LGPL-2.1-or-later
#include "table.h"

#include "output.h"

#include <cstdio>

namespace lumafex_bench {
namespace {

std::string printed(const char *format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Three significant digits are plenty on a shared machine.
std::string number(double value) {
  if (value >= 100 || value == 0)
    return printed("%.0f", value);
  if (value >= 10)
    return printed("%.1f", value);
  return printed("%.2f", value);
}

// The scale a figure is printed in, chosen from its size: 12.3 ms, 3.41 k/s.
struct Scale {
  double factor;
  const char *suffix;
};

Scale scale_for(double value, Unit unit) {
  switch (unit) {
  case Unit::mebibytes_per_second:
    return {1, " MiB/s"};
  case Unit::per_second:
    return value >= 1000 ? Scale{1e-3, " k/s"} : Scale{1, " /s"};
  case Unit::seconds:
    return value >= 1      ? Scale{1, " s"}
           : value >= 1e-3 ? Scale{1e3, " ms"}
                           : Scale{1e6, " µs"};
  case Unit::kibibytes:
    return {1, " KiB"};
  case Unit::plain:
    return {1, ""};
  }
  return {1, ""};
}

// Ratios are judged against goals such as 0.95, so they keep a third
// decimal: 0.948 must not read as a goal met.
std::string digits(double value, Unit unit) {
  if (unit == Unit::plain && value < 10)
    return printed("%.3f", value);
  return number(value);
}

std::string cell(const std::string &text) { return text.empty() ? "—" : text; }

} // namespace

std::string format_value(double value, Unit unit) {
  Scale scale = scale_for(value, unit);
  return digits(value * scale.factor, unit) + scale.suffix;
}

std::string format_spread(const Spread &spread, Unit unit) {
  if (spread.count == 0)
    return "";
  if (spread.count == 1)
    return format_value(spread.median, unit);
  // Both ends in the median's scale, so that "12 ms (9.1–14)" reads right.
  Scale scale = scale_for(spread.median, unit);
  return format_value(spread.median, unit) + " (" +
         digits(spread.min * scale.factor, unit) + "–" +
         digits(spread.max * scale.factor, unit) + ")";
}

TableRow comparison_row(const std::string &row, const std::string &measure,
                        const std::vector<double> &ours,
                        const std::string &baseline,
                        const std::vector<double> &theirs, Unit unit,
                        double goal, bool lower_is_better) {
  TableRow result;
  result.row = row;
  result.measure = measure;
  result.ours = format_spread(spread_of(ours), unit);
  result.baseline = baseline;
  result.theirs = format_spread(spread_of(theirs), unit);
  std::vector<double> per_round =
      lower_is_better ? ratios(theirs, ours) : ratios(ours, theirs);
  Spread ratio = spread_of(per_round);
  result.ratio = format_spread(ratio, Unit::plain);
  if (goal > 0 && ratio.count > 0)
    result.goal =
        printed("≥ %.2f: ", goal) + (ratio.median >= goal ? "met" : "missed");
  return result;
}

void print_header() {
  std::fprintf(results(),
               "| Row | Measure | Lumafex | Compared with | Its figure | "
               "Lumafex / it | Goal |\n");
  std::fprintf(results(), "|---|---|---|---|---|---|---|\n");
  std::fflush(results());
}

std::string row_text(const TableRow &row) {
  return "| " + cell(row.row) + " | " + cell(row.measure) + " | " +
         cell(row.ours) + " | " + cell(row.baseline) + " | " +
         cell(row.theirs) + " | " + cell(row.ratio) + " | " + cell(row.goal) +
         " |";
}

void print_row(const TableRow &row) {
  std::fprintf(results(), "%s\n", row_text(row).c_str());
  std::fflush(results());
}

} // namespace lumafex_bench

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

std::string bare(double value, Unit unit) {
  switch (unit) {
  case Unit::seconds:
    if (value >= 1)
      return number(value);
    if (value >= 1e-3)
      return number(value * 1e3);
    return number(value * 1e6);
  default:
    return number(value);
  }
}

const char *unit_text(double value, Unit unit) {
  switch (unit) {
  case Unit::mebibytes_per_second:
    return " MiB/s";
  case Unit::per_second:
    return " /s";
  case Unit::seconds:
    return value >= 1 ? " s" : value >= 1e-3 ? " ms" : " µs";
  case Unit::kibibytes:
    return " KiB";
  case Unit::plain:
    return "";
  }
  return "";
}

std::string cell(const std::string &text) { return text.empty() ? "—" : text; }

} // namespace

std::string format_value(double value, Unit unit) {
  return bare(value, unit) + unit_text(value, unit);
}

std::string format_spread(const Spread &spread, Unit unit) {
  if (spread.count == 0)
    return "";
  if (spread.count == 1)
    return format_value(spread.median, unit);
  // Both ends in the median's scale, so that "12 ms (9.1–14)" reads right.
  Unit scale_unit = unit;
  std::string low = bare(spread.min, scale_unit);
  std::string high = bare(spread.max, scale_unit);
  if (unit == Unit::seconds) {
    double factor = spread.median >= 1 ? 1 : spread.median >= 1e-3 ? 1e3 : 1e6;
    low = number(spread.min * factor);
    high = number(spread.max * factor);
  }
  return format_value(spread.median, unit) + " (" + low + "–" + high + ")";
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
    result.goal = printed("≥ %.2f: ", goal) +
                  (ratio.median >= goal ? "met" : "missed");
  return result;
}

void print_header() {
  std::fprintf(results(), "| Row | Measure | Lumafex | Compared with | Its figure | "
              "Lumafex / it | Goal |\n");
  std::fprintf(results(), "|---|---|---|---|---|---|---|\n");
  std::fflush(results());
}

void print_row(const TableRow &row) {
  std::fprintf(results(), "| %s | %s | %s | %s | %s | %s | %s |\n", cell(row.row).c_str(),
              cell(row.measure).c_str(), cell(row.ours).c_str(),
              cell(row.baseline).c_str(), cell(row.theirs).c_str(),
              cell(row.ratio).c_str(), cell(row.goal).c_str());
  std::fflush(results());
}

} // namespace lumafex_bench

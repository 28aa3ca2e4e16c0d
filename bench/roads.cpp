// SPDX-License-Identifier: LGPL-2.1-or-later
#include "roads.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "bench_child.h"
#include "output.h"
#include "private_usbmuxd.h"
#include "settings.h"

namespace lumafex_bench {
namespace {

const Road kStandIn = {"stand-in", "the virtual device's own usbmuxd"};
const Road kDebian = {"debian", "Debian 12's usbmuxd 1.1.1"};
const Road kMaster = {"master", "usbmuxd git master"};

// The child's lines: "line CASE |...|", "figure CASE VALUE", "skip WHY".
const char kLine[] = "line ";
const char kFigure[] = "figure ";
const char kSkip[] = "skip ";

bool starts_with(const std::string &text, const char *prefix) {
  return text.rfind(prefix, 0) == 0;
}

// BENCH_DIR as given, or the folder the daemon roads need.
std::string tree_parent() {
  const char *dir = getenv("BENCH_DIR");
  return dir != nullptr && *dir != '\0' ? dir : tree_parent_beside_testbed();
}

// "CASE REST" split at the first space.
std::pair<std::string, std::string> case_and_rest(const std::string &text) {
  size_t space = text.find(' ');
  if (space == std::string::npos)
    return {text, ""};
  return {text.substr(0, space), text.substr(space + 1)};
}

RoadResult run_road(const std::string &command, const Road &road) {
  lumafex_common::ChildOptions options = bench_child_options();
  options.environment.push_back(
      {"BENCH_USBMUXD", std::string(road.word) == kStandIn.word ? ""
                                                                : road.word});
  // Every road's trees on the same file system, where the testbed allows.
  options.environment.push_back({"BENCH_DIR", tree_parent()});
  std::fprintf(stderr, "== %s through %s\n", command.c_str(), road.label);
  ChildProcess child({self_path(), command}, options);
  RoadResult result;
  const int limit = static_cast<int>(settings().limits.seconds) * 4 + 600;
  for (std::string line; !(line = child.read_line(limit)).empty();) {
    if (starts_with(line, kSkip)) {
      result.skipped = line.substr(sizeof kSkip - 1);
    } else if (starts_with(line, kLine)) {
      auto [name, text] = case_and_rest(line.substr(sizeof kLine - 1));
      if (result.lines.find(name) == result.lines.end())
        result.cases.push_back(name);
      result.lines[name].push_back(text);
    } else if (starts_with(line, kFigure)) {
      auto [name, value] = case_and_rest(line.substr(sizeof kFigure - 1));
      result.figures[name] = std::stod(value);
    }
  }
  int status = child.wait(60);
  if (status != 0 && result.skipped.empty())
    throw std::runtime_error(command + " through " + road.label +
                             " failed (status " + std::to_string(status) +
                             "); see the log");
  return result;
}

} // namespace

const std::vector<Road> &stand_in_and_daemons() {
  static const std::vector<Road> roads = {kStandIn, kDebian, kMaster};
  return roads;
}

RoadResults run_roads(const std::string &command,
                      const std::vector<Road> &roads) {
  RoadResults results;
  for (const Road &road : roads)
    results.push_back({road, run_road(command, road)});
  return results;
}

void print_case(const RoadResults &roads, const std::string &name) {
  for (const auto &entry : roads) {
    auto lines = entry.second.lines.find(name);
    if (lines == entry.second.lines.end())
      continue;
    for (const std::string &line : lines->second)
      std::fprintf(results(), "%s\n", line.c_str());
  }
  std::fflush(results());
}

void print_skipped(const RoadResults &roads, const std::string &row,
                   const std::string &what) {
  for (const auto &[road, result] : roads) {
    if (result.skipped.empty())
      continue;
    TableRow skipped;
    skipped.row = row;
    skipped.measure = what + " via " + road.label;
    skipped.ours = "not run: " + result.skipped;
    print_row(skipped);
  }
}

int road_child(const std::function<void()> &measure) {
  try {
    measure();
    return 0;
  } catch (const lumafex_common::UsbmuxDaemonUnavailable &why) {
    // The script's message may run over lines: one line for the table.
    std::string text = why.what();
    std::replace(text.begin(), text.end(), '\n', ' ');
    text.erase(text.find_last_not_of(' ') + 1);
    std::fprintf(results(), "%s%s\n", kSkip, text.c_str());
    std::fflush(results());
    return 0;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}

void emit_line(const std::string &name, const TableRow &row) {
  std::fprintf(results(), "%s%s %s\n", kLine, name.c_str(),
               row_text(row).c_str());
  std::fflush(results());
}

void emit_figure(const std::string &name, double value) {
  std::fprintf(results(), "%s%s %.9g\n", kFigure, name.c_str(), value);
  std::fflush(results());
}

std::string this_road_label() {
  const auto &daemon = settings().usbmuxd;
  if (!daemon)
    return kStandIn.label;
  return *daemon == lumafex_common::UsbmuxDaemon::debian ? kDebian.label
                                                          : kMaster.label;
}

} // namespace lumafex_bench

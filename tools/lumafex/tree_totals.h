// SPDX-License-Identifier: LGPL-2.1-or-later
// The totals of a tree about to be copied, so that the copy's progress can
// say how many of its files are done ("12/311 files"): the library reports
// bytes, and files only one by one.
#ifndef LUMAFEX_TOOL_TREE_TOTALS_H
#define LUMAFEX_TOOL_TREE_TOTALS_H

#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "manager_handle.h"
#include "progress_bar.h"

namespace lumafex_tool {

// Measures a device tree on a connection of its own, on a thread of its
// own, while the copy goes on (the library measures the tree again before
// its first file; side by side, the two walks take the time of one).
class DeviceTreeMeasure {
public:
  // Measures `path` over `connection`, a file service connection or (with
  // `crash_reports`) a crash-report one, which it keeps until it ends.
  DeviceTreeMeasure(ManagerHandle connection, std::string path,
                    bool crash_reports);
  // Waits for the walk to end.
  ~DeviceTreeMeasure();
  DeviceTreeMeasure(const DeviceTreeMeasure &) = delete;
  DeviceTreeMeasure &operator=(const DeviceTreeMeasure &) = delete;

  // The totals once measured; nullopt until then, or if they could not be
  // had. Never blocks.
  std::optional<CopyTotals> totals();
  TotalsSource source() {
    return [this] { return totals(); };
  }

private:
  ManagerHandle connection_;
  std::string path_;
  bool crash_reports_;
  std::mutex mutex_;
  std::optional<CopyTotals> totals_;
  std::thread thread_;
};

// A local tree's totals, measured at once (the local disk is quick), or
// nullopt if they cannot be had.
std::optional<CopyTotals> local_tree_totals(const std::string &path);

} // namespace lumafex_tool

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tree_totals.h"

#include <string.h>

#include <utility>

#include "Lumafex.h"

namespace lumafex_tool {

DeviceTreeMeasure::DeviceTreeMeasure(ManagerHandle connection, std::string path,
                                     bool crash_reports)
    : connection_(std::move(connection)), path_(std::move(path)),
      crash_reports_(crash_reports) {
  thread_ = std::thread([this] {
    AFCFileInfo_t info;
    memset(&info, 0, sizeof info);
    int result =
        crash_reports_
            ? CRASHGetDirectoryInfoEx(connection_.get(), path_.c_str(), &info)
            : AFCGetDirectoryInfoEx(connection_.get(), path_.c_str(), &info);
    // -3 from the crash-report walk only says a recent report is there.
    if (result != 0 && !(crash_reports_ && result == -3))
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    totals_ = CopyTotals{info.size, info.file_count};
  });
}

DeviceTreeMeasure::~DeviceTreeMeasure() {
  if (thread_.joinable())
    thread_.join();
}

std::optional<CopyTotals> DeviceTreeMeasure::totals() {
  std::lock_guard<std::mutex> lock(mutex_);
  return totals_;
}

std::optional<CopyTotals> local_tree_totals(const std::string &path) {
  AFCFileInfo_t info;
  memset(&info, 0, sizeof info);
  if (AFCGetLocalDirectoryInfoEx(path.c_str(), &info) != 0)
    return std::nullopt;
  return CopyTotals{info.size, info.file_count};
}

} // namespace lumafex_tool

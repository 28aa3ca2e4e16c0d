// SPDX-License-Identifier: LGPL-2.1-or-later
// Totals of a device tree, over the AFC service or the crash-report service:
// bytes and count of the entries that are not directories, and the number of
// directories below the starting one. The crash-report walk also looks for
// recent reports of one kind on the way.
#include <cstdint>
#include <cstring>
#include <ctime>

#include "Lumafex.h"
#include "device_directory.h"
#include "path_stack.h"
#include "tree_paths.h"

namespace lumafex::filemanager {
namespace {

// The newest time, in whole seconds since the epoch, among the files met so
// far whose path contains the watched text.
struct ReportWatch {
  const char *path_text;
  int64_t newest_seconds = 0;

  void consider(const std::string &path, const AFCFileInfo_t &entry) {
    if (std::strstr(path.c_str(), path_text) == nullptr)
      return;
    int64_t seconds = _atoi64(entry.timestamp) / 1000000000;
    if (seconds > newest_seconds)
      newest_seconds = seconds;
  }
};

// Walks the tree below `path`, adding its totals to `totals` when that is
// not null and showing every file to `watch` when that is not null. Returns
// 0, or the status of the request that ended the walk.
int32_t walk_device_tree(void *connection, const char *path,
                         AFCFileInfo_t *totals, ReportWatch *watch) {
  char root[kDeviceRootBufferSize];
  if (connection == nullptr || !copy_trimmed_root(path, root, sizeof root))
    return -1;
  auto afc = static_cast<AFCConnectionRef>(connection);

  PathStack pending;
  pending.push(root);
  int32_t status = 0;
  AFCFileInfo_t entry;
  while (!pending.empty() && status == 0) {
    std::string current = pending.pop();
    std::memset(&entry, 0, sizeof entry);
    status = AFCGetFileInfoEx(connection, current.c_str(), &entry);
    if (status != 0)
      break;
    if (!is_device_directory(entry)) {
      if (watch != nullptr)
        watch->consider(current, entry);
      if (totals != nullptr) {
        totals->size = add_device_size(totals->size, entry.size);
        totals->file_count += 1;
      }
      continue;
    }
    status = read_device_directory(afc, current, [&](const char *name) {
      pending.push(join_path(current, name));
    });
    // A directory counts however its listing ended.
    if (totals != nullptr)
      totals->dir_count += 1;
  }
  // The starting directory was counted like every other; take it out again,
  // without wrapping a count that is already 0.
  if (totals != nullptr && static_cast<int32_t>(totals->dir_count) > 0)
    totals->dir_count -= 1;
  return status;
}

constexpr const char *kWatchedReportText = "stacks+backboardd";
constexpr uint64_t kSecondsPerDay = 86400;
constexpr uint64_t kRecentDays = 7;
constexpr int kRecentReportFound = -3;

} // namespace
} // namespace lumafex::filemanager

int AFCGetDirectoryInfoEx(void *connection, const char *path,
                          AFCFileInfo_t *info) {
  using namespace lumafex::filemanager;
  if (info == nullptr)
    return -1;
  try {
    return walk_device_tree(connection, path, info, nullptr);
  } catch (...) {
    return -1;
  }
}

int CRASHGetDirectoryInfoEx(void *connection, const char *path,
                            AFCFileInfo_t *info) {
  using namespace lumafex::filemanager;
  ReportWatch watch{kWatchedReportText};
  int32_t status;
  try {
    status = walk_device_tree(connection, path, info, &watch);
  } catch (...) {
    status = -1;
  }
  // Decided also after a failed walk: a recent report met before the failure
  // is still news to the host. A report dated after the present makes the
  // difference wrap to a huge number, so it never counts as recent.
  if (watch.newest_seconds != 0) {
    uint64_t age = static_cast<uint64_t>(time(nullptr)) -
                   static_cast<uint64_t>(watch.newest_seconds);
    if (age / kSecondsPerDay < kRecentDays)
      status = kRecentReportFound;
  }
  return status;
}

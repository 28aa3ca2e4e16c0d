// SPDX-License-Identifier: LGPL-2.1-or-later
// pull --sync and push --sync: a destination tree brought up to date with
// its source instead of copied again.
//
// The destination is the source's copy itself (never nested inside it), and
// is made when missing. A file whose copy there has its size and its
// modification time (to the second) is skipped; any other file is copied,
// and its copy given the source's modification time. Folders missing are
// made. With `remove_extra` (--delete), what the destination holds and the
// source no longer has is removed. Symbolic links are neither followed nor
// copied; an entry where one kind meets another (a file where the source
// has a folder) is left as it is and named.
//
// Locally everything is done through directories held open, as
// local_replacement.h does: each file is written under a temporary name
// beside its copy and renamed over it only once complete, so an interrupted
// or failed sync leaves every file whole, old or new.
#ifndef LUMAFEX_TOOL_TREE_SYNC_H
#define LUMAFEX_TOOL_TREE_SYNC_H

#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "local_times.h"

namespace lumafex_tool {

struct SyncReport {
  long long copied = 0;
  long long copied_bytes = 0;
  long long skipped = 0;
  long long removed = 0; // files and folders, each counted
  long long links_left_out = 0;
  std::vector<std::string> in_the_way; // below the destination
  long long times_refused = 0; // device entries that kept their own time
  int time_status = 0;         // the first refusal's status
  LocalTimesNotKept local_times; // local copies without the device's time
  double seconds = 0.0;
};

// Brings the local directory `local_root` up to date with the device tree
// at `device_root`. Throws ToolFailure when a copy fails or is cancelled
// (what was copied before stays, every file whole).
SyncReport sync_download(void *connection, const std::string &device_root,
                         const std::string &local_root, bool remove_extra,
                         FILE *terminal);

// Brings the device directory `device_root` up to date with the local tree
// at `local_root`.
SyncReport sync_upload(void *connection, const std::string &local_root,
                       const std::string &device_root, bool remove_extra,
                       FILE *terminal);

// A local entry's modification time, in nanoseconds since the epoch.
long long local_modification_ns(const struct stat &status);

// Gives every file below the device directory `device_root` the
// modification time of its source below `local_root`, after a push. Returns
// how many the device would not take, with the first one's status.
struct TimesRefused {
  long long count = 0;
  int status = 0;
};
TimesRefused give_device_times(void *connection, const std::string &local_root,
                               const std::string &device_root);

// "; the device kept its own modification time for 3 files (status 15:
// ...)", or "" when it took them all.
std::string refused_times_words(long long count, int status);

} // namespace lumafex_tool

#endif

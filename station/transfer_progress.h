// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's progress function for one copy, and its Cancel.
//
// The library calls report() on the thread that runs the copy (a device's
// worker thread): after every 128 KiB chunk of a single file, after every
// file of a tree. report() passes the figures on as a queued signal of the
// worker, at most every 50 ms and always for the last report, so a fast
// copy does not flood the GUI thread with events, and answers the
// library's question "go on?" from a flag the Cancel button sets.
#ifndef STATION_TRANSFER_PROGRESS_H
#define STATION_TRANSFER_PROGRESS_H

#include <atomic>
#include <chrono>
#include <functional>

namespace station {

struct ProgressFigures {
  long long bytes_done = 0;
  long long bytes_total = 0;
  long long files_done = 0;  // trees only
  long long files_total = 0; // trees only; 0 for a single file
};

class TransferProgress {
public:
  using Sink = std::function<void(const ProgressFigures &)>;

  // `files_total`: the files of a tree, counted before the copy (0 for a
  // single file, whose reports are chunks, not files).
  TransferProgress(const std::atomic<bool> &cancel, long long files_total,
                   Sink sink);

  // The ProgressCallback; `context` is this object.
  static int report(long long done, long long total, void *context);

  const ProgressFigures &last() const { return figures_; }

private:
  using Clock = std::chrono::steady_clock;

  const std::atomic<bool> &cancel_;
  Sink sink_;
  ProgressFigures figures_;
  Clock::time_point last_sent_;
  bool sent_any_ = false;
};

} // namespace station

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "transfer_progress.h"

#include <utility>

namespace station {
namespace {

constexpr std::chrono::milliseconds kReportSpacing(50);

} // namespace

TransferProgress::TransferProgress(const std::atomic<bool> &cancel,
                                   long long files_total, Sink sink)
    : cancel_(cancel), sink_(std::move(sink)) {
  figures_.files_total = files_total;
}

int TransferProgress::report(long long done, long long total, void *context) {
  auto *progress = static_cast<TransferProgress *>(context);
  ProgressFigures &figures = progress->figures_;
  figures.bytes_done = done;
  figures.bytes_total = total;
  if (figures.files_total > 0)
    ++figures.files_done;
  Clock::time_point now = Clock::now();
  bool last = done >= total ||
              (figures.files_total > 0 && figures.files_done >= figures.files_total);
  if (!progress->sent_any_ || last ||
      now - progress->last_sent_ >= kReportSpacing) {
    progress->sink_(figures);
    progress->last_sent_ = now;
    progress->sent_any_ = true;
  }
  // Any non-zero answer cancels: between chunks for a single file (whose
  // partial destination the library deletes), after the current file for
  // a tree (whose copied files stay).
  return progress->cancel_.load() ? 1 : 0;
}

} // namespace station

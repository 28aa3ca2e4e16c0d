// SPDX-License-Identifier: LGPL-2.1-or-later
// A progress bar on a terminal: bytes, percentage, files, rate and time
// left, redrawn in place on one line.
#ifndef LUMAFEX_TOOL_PROGRESS_BAR_H
#define LUMAFEX_TOOL_PROGRESS_BAR_H

#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lumafex_tool {

struct ProgressState {
  long long done = 0;
  long long total = -1; // negative while unknown
  // The rate is taken over this many seconds and bytes: since the start of
  // a file copy, since the first file of a tree copy (so that the time the
  // tree takes to measure does not count).
  double rate_seconds = 0.0;
  long long rate_bytes = 0;
  long long files = -1;       // files done; negative when not counted
  long long files_total = -1; // negative while unknown
  // Nothing has been copied yet, and this long has been spent measuring.
  std::optional<double> measuring_seconds;
};

// The rate is shown once it has been taken over this long, the time left
// once over this long (early figures are mostly noise).
constexpr double kRateAfterSeconds = 0.5;
constexpr double kEstimateAfterSeconds = 2.0;

// One line of at most `width` bytes (so never more columns: every
// character takes at most as many columns as its UTF-8 bytes):
//   "label  42% [########------]  1.2 MiB / 2.9 MiB  3.1 MiB/s  0:01 left"
//   "tree   42% [#####---]  1.2 MiB / 2.9 MiB  12/311 files  3.1 MiB/s"
//   "tree  measuring… 4 s"
// A long label is cut to 32 bytes, ending in "~". The bar takes the room the
// other parts leave (10 to 30 cells) and is left out when there is less;
// then the time left, the rate, the file count, the amounts and the
// percentage give way, in that order.
std::string progress_line(const std::string &label, const ProgressState &state,
                          size_t width);

// The totals of a tree being copied, once known: bytes and files.
struct CopyTotals {
  long long bytes = 0;
  long long files = 0;
};
using TotalsSource = std::function<std::optional<CopyTotals>()>;

class ProgressBar {
public:
  // Draws on `terminal`, which the caller has found to be one; null makes
  // every call do nothing. A tree copy (`tree`) counts its reports as files
  // and says it is measuring until the first one; `totals`, when given, is
  // asked for the tree's totals until it has them.
  ProgressBar(FILE *terminal, std::string label, bool tree,
              TotalsSource totals = {});
  ~ProgressBar();
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  // A new report; redrawn at most ten times a second, and always when the
  // total is reached. Between reports the line is redrawn twice a second,
  // so that the time measuring and the rate stay true.
  void update(long long done, long long total);
  // Draws the last state and ends the line. Further calls do nothing.
  void finish();
  // See write_above_progress.
  void write_above(const std::string &text);

private:
  void tick();
  void draw_locked(std::chrono::steady_clock::time_point now);

  FILE *terminal_;
  std::string label_;
  bool tree_;
  TotalsSource totals_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  long long done_ = 0;
  long long total_ = -1;
  long long reports_ = 0;
  std::optional<CopyTotals> known_totals_;
  std::chrono::steady_clock::time_point start_;
  // Where the rate is taken from: the start, or a tree's first report.
  std::chrono::steady_clock::time_point rate_from_;
  long long rate_from_bytes_ = 0;
  std::chrono::steady_clock::time_point last_draw_;
  bool drawn_ = false;
  size_t drawn_length_ = 0;
  std::thread ticker_;
};

// Writes `text` (whole lines) to standard error; while a bar is drawn on
// the terminal, above it: the bar's line is cleared first and the bar
// drawn again below, so that a notice (Ctrl-C's, say) is never glued to
// it. Safe from any thread.
void write_above_progress(const std::string &text);

// The width of the terminal behind `stream`, or 80 when it cannot be told.
size_t terminal_width(FILE *stream);

} // namespace lumafex_tool

#endif

// A progress bar on a terminal: bytes, percentage, rate and time left,
// redrawn in place on one line.
#ifndef LUMAFEX_TOOL_PROGRESS_BAR_H
#define LUMAFEX_TOOL_PROGRESS_BAR_H

#include <stdio.h>

#include <chrono>
#include <string>

namespace lumafex_tool {

struct ProgressState {
  long long done = 0;
  long long total = 0; // negative while unknown
  double elapsed_seconds = 0.0;
  long long files = -1; // files finished so far; negative when not counted
};

// One line of at most `width` bytes (so never more columns: every
// character takes at most as many columns as its UTF-8 bytes):
//   "label  42% [########------]  1.2 MiB / 2.9 MiB  3.1 MiB/s  0:01 left"
// A long label is cut to 32 bytes, ending in "~". The bar takes the room the
// other parts leave (10 to 30 cells) and is left out when there is less;
// then the time left, the rate, the amounts and the percentage give way, in
// that order.
std::string progress_line(const std::string &label, const ProgressState &state,
                          size_t width);

class ProgressBar {
public:
  // Draws on `terminal`, which the caller has found to be one; null makes
  // every call do nothing. `count_files` adds the number of updates as a
  // file count (tree copies report once per file).
  ProgressBar(FILE *terminal, std::string label, bool count_files);
  ~ProgressBar();
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  // A new report; redrawn at most ten times a second, and always when the
  // total is reached.
  void update(long long done, long long total);
  // Draws the last state and ends the line. Further calls do nothing.
  void finish();

private:
  void draw();

  FILE *terminal_;
  std::string label_;
  bool count_files_;
  bool finished_ = false;
  ProgressState state_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  bool drawn_ = false;
  size_t drawn_length_ = 0;
};

// The width of the terminal behind `stream`, or 80 when it cannot be told.
size_t terminal_width(FILE *stream);

} // namespace lumafex_tool

#endif

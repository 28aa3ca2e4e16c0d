// SPDX-License-Identifier: LGPL-2.1-or-later
#include "progress_bar.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "units.h"

namespace lumafex_tool {
namespace {

// The bar takes what the other parts leave, within these bounds.
constexpr size_t kMinBarCells = 10;
constexpr size_t kMaxBarCells = 30;
// Long names are cut, so that the numbers keep their place.
constexpr size_t kMaxLabelBytes = 32;
constexpr std::chrono::milliseconds kRedrawInterval(100);
constexpr std::chrono::milliseconds kTickInterval(500);

// "4 s", "1:02": a time spent so far, in whole seconds.
std::string format_seconds_whole(double seconds) {
  if (seconds < 60.0)
    return std::to_string(static_cast<long long>(seconds)) + " s";
  return format_duration(seconds);
}

int percent_of(const ProgressState &state) {
  if (state.total < 0)
    return -1;
  if (state.total == 0 || state.done >= state.total)
    return 100;
  if (state.done <= 0)
    return 0;
  return static_cast<int>(static_cast<double>(state.done) * 100.0 /
                          static_cast<double>(state.total));
}

std::string bar_of(int percent, size_t cells) {
  size_t filled = percent < 0 ? 0 : cells * static_cast<size_t>(percent) / 100;
  return "[" + std::string(filled, '#') + std::string(cells - filled, '-') +
         "]";
}

// The longest head of `text` of at most `bytes` bytes that does not split
// a UTF-8 character.
std::string utf8_head(const std::string &text, size_t bytes) {
  if (text.size() <= bytes)
    return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
    --end;
  return text.substr(0, end);
}

// Bytes a second, once the rate has been taken over long enough.
std::optional<double> rate_of(const ProgressState &state, double after) {
  if (!(state.rate_seconds >= after) || state.rate_bytes <= 0)
    return std::nullopt;
  return static_cast<double>(state.rate_bytes) / state.rate_seconds;
}

std::string time_left(const ProgressState &state) {
  if (state.total >= 0 && state.done >= state.total)
    return "0:00 left";
  std::optional<double> rate = rate_of(state, kEstimateAfterSeconds);
  if (state.total < 0 || !rate)
    return "";
  std::string duration =
      format_duration(static_cast<double>(state.total - state.done) / *rate);
  // Beyond what format_duration shows, an estimate says nothing.
  return duration == "--:--" ? "" : duration + " left";
}

std::string files_text(const ProgressState &state) {
  if (state.files < 0)
    return "";
  std::string text = group_digits(state.files);
  if (state.files_total >= 0)
    return text + "/" + group_digits(state.files_total) + " files";
  return text + (state.files == 1 ? " file" : " files");
}

} // namespace

std::string progress_line(const std::string &label, const ProgressState &state,
                          size_t width) {
  struct Part {
    std::string text;
    int give_way; // the highest goes first when the line is too wide
  };
  std::string shown_label = label;
  if (shown_label.size() > kMaxLabelBytes)
    shown_label = utf8_head(shown_label, kMaxLabelBytes - 1) + "~";
  std::vector<Part> parts;
  parts.push_back({shown_label, 0});
  int percent = -1;
  std::string percent_text;
  if (state.measuring_seconds) {
    parts.push_back(
        {"measuring\u2026 " + format_seconds_whole(*state.measuring_seconds),
         1});
  } else {
    percent = percent_of(state);
    std::string amounts = format_bytes(state.done);
    if (state.total >= 0)
      amounts += " / " + format_bytes(state.total);
    if (percent >= 0) {
      percent_text = std::to_string(percent) + "%";
      percent_text.insert(0, 4 - percent_text.size(), ' ');
      parts.push_back({percent_text, 1});
    }
    parts.push_back({amounts, 2});
    std::string files = files_text(state);
    if (!files.empty())
      parts.push_back({files, 3});
    if (rate_of(state, kRateAfterSeconds))
      parts.push_back({format_rate(state.rate_bytes, state.rate_seconds), 4});
    std::string left = time_left(state);
    if (!left.empty())
      parts.push_back({left, 5});
  }

  auto join = [&parts]() {
    std::string line;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0)
        line += "  ";
      line += parts[i].text;
    }
    return line;
  };
  std::string line = join();
  while (line.size() > width && parts.size() > 1) {
    auto first_to_go = parts.begin();
    for (auto it = parts.begin(); it != parts.end(); ++it)
      if (it->give_way > first_to_go->give_way)
        first_to_go = it;
    parts.erase(first_to_go);
    line = join();
  }
  if (line.size() > width)
    return utf8_head(line, width);

  // The bar goes right after the percentage, in the room that is left.
  if (percent >= 0 && parts.size() > 1 && parts[1].text == percent_text) {
    size_t room = width - line.size();
    if (room >= kMinBarCells + 3) {
      size_t cells = std::min(room - 3, kMaxBarCells);
      size_t after_percent = parts[0].text.size() + 2 + percent_text.size();
      line.insert(after_percent, " " + bar_of(percent, cells));
    }
  }
  return line;
}

size_t terminal_width(FILE *stream) {
  struct winsize size {};
  if (stream != nullptr && ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 &&
      size.ws_col > 0)
    return size.ws_col;
  return 80;
}

namespace {

// The bar being drawn on the terminal, if any, for notices from other
// threads. Created on first use and never destroyed: the signal thread
// may still use it while the process exits.
struct ActiveBar {
  std::mutex mutex;
  ProgressBar *bar = nullptr;
};

ActiveBar &active_bar() {
  static ActiveBar *active = new ActiveBar;
  return *active;
}

void write_all_to_stderr(const std::string &text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t put = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return;
    done += static_cast<size_t>(put);
  }
}

} // namespace

void write_above_progress(const std::string &text) {
  ActiveBar &active = active_bar();
  std::lock_guard<std::mutex> lock(active.mutex);
  if (active.bar != nullptr)
    active.bar->write_above(text);
  else
    write_all_to_stderr(text);
}

void ProgressBar::write_above(const std::string &text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!drawn_ || finished_) {
    fflush(terminal_);
    write_all_to_stderr(text);
    return;
  }
  fputc('\r', terminal_);
  fputs(std::string(drawn_length_, ' ').c_str(), terminal_);
  fputc('\r', terminal_);
  fflush(terminal_);
  write_all_to_stderr(text);
  drawn_length_ = 0;
  draw_locked(std::chrono::steady_clock::now());
}

ProgressBar::ProgressBar(FILE *terminal, std::string label, bool tree,
                         TotalsSource totals)
    : terminal_(terminal), label_(std::move(label)), tree_(tree),
      totals_(std::move(totals)), start_(std::chrono::steady_clock::now()),
      rate_from_(start_) {
  if (terminal_ == nullptr)
    return;
  {
    ActiveBar &active = active_bar();
    std::lock_guard<std::mutex> lock(active.mutex);
    active.bar = this;
  }
  ticker_ = std::thread([this] { tick(); });
}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(long long done, long long total) {
  if (terminal_ == nullptr)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_)
    return;
  auto now = std::chrono::steady_clock::now();
  done_ = done;
  total_ = total;
  if (++reports_ == 1 && tree_) {
    // The tree was measured before the first file came.
    rate_from_ = now;
    rate_from_bytes_ = done;
  }
  bool complete = total >= 0 && done >= total;
  if (!drawn_ || complete || now - last_draw_ >= kRedrawInterval)
    draw_locked(now);
}

void ProgressBar::finish() {
  if (terminal_ == nullptr)
    return;
  {
    ActiveBar &active = active_bar();
    std::lock_guard<std::mutex> lock(active.mutex);
    if (active.bar == this)
      active.bar = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_)
      return;
    finished_ = true;
    if (drawn_) {
      draw_locked(std::chrono::steady_clock::now());
      fputc('\n', terminal_);
      fflush(terminal_);
    }
  }
  wake_.notify_all();
  if (ticker_.joinable())
    ticker_.join();
}

void ProgressBar::tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!finished_) {
    wake_.wait_for(lock, kTickInterval);
    if (finished_)
      break;
    auto now = std::chrono::steady_clock::now();
    // A file copy shows nothing before its first report; a tree shows that
    // it is being measured.
    if ((drawn_ || tree_) && now - last_draw_ >= kTickInterval)
      draw_locked(now);
  }
}

void ProgressBar::draw_locked(std::chrono::steady_clock::time_point now) {
  if (totals_ && !known_totals_)
    known_totals_ = totals_();
  ProgressState state;
  state.done = done_;
  state.total = total_;
  if (total_ < 0 && known_totals_)
    state.total = known_totals_->bytes;
  if (tree_) {
    state.files = reports_;
    if (known_totals_)
      state.files_total = known_totals_->files;
    if (reports_ == 0 && !known_totals_)
      state.measuring_seconds =
          std::chrono::duration<double>(now - start_).count();
  }
  state.rate_seconds = std::chrono::duration<double>(now - rate_from_).count();
  state.rate_bytes = done_ - rate_from_bytes_;

  // One column short of the width, so that the cursor never wraps.
  size_t width = terminal_width(terminal_);
  std::string line = progress_line(label_, state, width > 1 ? width - 1 : 1);
  size_t length = line.size();
  // Overwrite what a longer line before left behind, without escape codes.
  if (length < drawn_length_)
    line.append(drawn_length_ - length, ' ');
  fputc('\r', terminal_);
  fputs(line.c_str(), terminal_);
  fflush(terminal_);
  drawn_ = true;
  drawn_length_ = length;
  last_draw_ = now;
}

} // namespace lumafex_tool

#include "progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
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

std::string time_left(const ProgressState &state) {
  if (state.total < 0 || state.done <= 0 || !(state.elapsed_seconds > 0.0))
    return "--:-- left";
  if (state.done >= state.total)
    return "0:00 left";
  double rate = static_cast<double>(state.done) / state.elapsed_seconds;
  double left = static_cast<double>(state.total - state.done) / rate;
  return format_duration(left) + " left";
}

} // namespace

std::string progress_line(const std::string &label, const ProgressState &state,
                          size_t width) {
  struct Part {
    std::string text;
    int give_way; // the highest goes first when the line is too wide
  };
  int percent = percent_of(state);
  std::string amounts = format_bytes(state.done);
  if (state.total >= 0)
    amounts += " / " + format_bytes(state.total);
  if (state.files >= 0)
    amounts += "  " + std::to_string(state.files) +
               (state.files == 1 ? " file" : " files");

  std::string shown_label = label;
  if (shown_label.size() > kMaxLabelBytes)
    shown_label = utf8_head(shown_label, kMaxLabelBytes - 1) + "~";
  std::vector<Part> parts;
  parts.push_back({shown_label, 0});
  std::string percent_text;
  if (percent >= 0) {
    percent_text = std::to_string(percent) + "%";
    percent_text.insert(0, 4 - percent_text.size(), ' ');
    parts.push_back({percent_text, 1});
  }
  parts.push_back({amounts, 2});
  parts.push_back({format_rate(state.done, state.elapsed_seconds), 3});
  parts.push_back({time_left(state), 4});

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

ProgressBar::ProgressBar(FILE *terminal, std::string label, bool count_files)
    : terminal_(terminal), label_(std::move(label)), count_files_(count_files),
      start_(std::chrono::steady_clock::now()) {
  state_.total = -1;
  state_.files = count_files_ ? 0 : -1;
}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(long long done, long long total) {
  if (terminal_ == nullptr || finished_)
    return;
  auto now = std::chrono::steady_clock::now();
  state_.done = done;
  state_.total = total;
  if (count_files_)
    ++state_.files;
  state_.elapsed_seconds = std::chrono::duration<double>(now - start_).count();
  bool complete = total >= 0 && done >= total;
  if (!drawn_ || complete || now - last_draw_ >= kRedrawInterval) {
    last_draw_ = now;
    draw();
  }
}

void ProgressBar::finish() {
  if (terminal_ == nullptr || finished_)
    return;
  finished_ = true;
  if (!drawn_)
    return;
  state_.elapsed_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_)
          .count();
  draw();
  fputc('\n', terminal_);
  fflush(terminal_);
}

void ProgressBar::draw() {
  // One column short of the width, so that the cursor never wraps.
  size_t width = terminal_width(terminal_);
  std::string line = progress_line(label_, state_, width > 1 ? width - 1 : 1);
  size_t length = line.size();
  // Overwrite what a longer line before left behind, without escape codes.
  if (length < drawn_length_)
    line.append(drawn_length_ - length, ' ');
  fputc('\r', terminal_);
  fputs(line.c_str(), terminal_);
  fflush(terminal_);
  drawn_ = true;
  drawn_length_ = length;
}

} // namespace lumafex_tool

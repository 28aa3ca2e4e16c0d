// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bring_up.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "Lumafex.h"
#include "result_text.h"

namespace lumafex_tool {
namespace {

constexpr char kSessionLine[] = "[RET]AMDeviceStartSession() = ";

// Descriptor 1 pointed at a pipe for as long as this lives; what came
// through is handed on to the previous target when it ends. A bring-up
// prints a few short lines, far less than a pipe holds, so nothing blocks
// before they are read.
class CapturedLibraryLines {
public:
  CapturedLibraryLines() {
    fflush(stdout);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
      return;
    saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
      close(ends[0]);
      close(ends[1]);
      if (saved_ >= 0)
        close(saved_);
      saved_ = -1;
      return;
    }
    close(ends[1]);
    read_end_ = ends[0];
  }

  ~CapturedLibraryLines() { finish(); }
  CapturedLibraryLines(const CapturedLibraryLines &) = delete;
  CapturedLibraryLines &operator=(const CapturedLibraryLines &) = delete;

  // Puts descriptor 1 back and returns what was printed meanwhile.
  std::string finish() {
    if (saved_ < 0)
      return text_;
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
    // Every write end is closed now, so this reads to the end.
    char buffer[4096];
    for (;;) {
      ssize_t got = read(read_end_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        break;
      text_.append(buffer, static_cast<size_t>(got));
    }
    close(read_end_);
    read_end_ = -1;
    for (size_t done = 0; done < text_.size();) {
      ssize_t put =
          write(STDOUT_FILENO, text_.data() + done, text_.size() - done);
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0)
        break;
      done += static_cast<size_t>(put);
    }
    return text_;
  }

private:
  int saved_ = -1;
  int read_end_ = -1;
  std::string text_;
};

} // namespace

bool BringUp::locked_since_restart() const {
  return result == -1 && session_status &&
         static_cast<uint32_t>(*session_status) == kStatusPasswordProtected;
}

std::optional<int32_t> session_status_in(const std::string &lines) {
  size_t at = lines.rfind(kSessionLine);
  if (at == std::string::npos)
    return std::nullopt;
  const char *number = lines.c_str() + at + sizeof kSessionLine - 1;
  char *end = nullptr;
  errno = 0;
  long long value = strtoll(number, &end, 10);
  if (end == number || errno != 0 || (*end != '\n' && *end != '\0') ||
      value < INT32_MIN || value > INT32_MAX)
    return std::nullopt;
  return static_cast<int32_t>(value);
}

BringUp bring_up(void *device) {
  BringUp outcome;
  CapturedLibraryLines lines;
  outcome.result = IOSConnect(device);
  outcome.session_status = session_status_in(lines.finish());
  return outcome;
}

} // namespace lumafex_tool

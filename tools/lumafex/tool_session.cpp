// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tool_session.h"

#include <unistd.h>

#include <algorithm>

#include "tool_output.h"

namespace lumafex_tool {
namespace {

constexpr std::chrono::milliseconds kDefaultDeviceWait(5000);

} // namespace

FILE *ToolSession::out() const { return tool_out(); }

FILE *ToolSession::progress_terminal() const {
  if (arguments_.global.quiet)
    return nullptr;
  return isatty(STDERR_FILENO) == 1 ? stderr : nullptr;
}

void ToolSession::report(const std::string &line) const {
  if (!arguments_.global.quiet)
    fprintf(tool_out(), "%s\n", line.c_str());
}

DeviceWatcher &ToolSession::watcher() {
  if (!watcher_)
    watcher_ = std::make_unique<DeviceWatcher>();
  return *watcher_;
}

std::chrono::milliseconds
ToolSession::wait(std::chrono::milliseconds fallback) const {
  double seconds = arguments_.global.wait_seconds;
  std::chrono::milliseconds wait =
      seconds < 0
          ? fallback
          : std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
  return std::max(wait, kAttachedReportTime);
}

ChosenDevice ToolSession::device(Modes modes) {
  return choose_device(watcher(), udids_, arguments_.global,
                       wait(kDefaultDeviceWait), modes);
}

} // namespace lumafex_tool

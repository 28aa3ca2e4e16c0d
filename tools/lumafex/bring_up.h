// SPDX-License-Identifier: LGPL-2.1-or-later
// One IOSConnect, and the status its session start met. The library tells
// that status only in the line it prints ("[RET]AMDeviceStartSession() =
// N"), and the tool needs it to tell a device that has not been unlocked
// since it restarted from one that is not paired.
#ifndef LUMAFEX_TOOL_BRING_UP_H
#define LUMAFEX_TOOL_BRING_UP_H

#include <stdint.h>

#include <optional>
#include <string>

namespace lumafex_tool {

struct BringUp {
  int result = -1;
  // The status of the session start the bring-up printed, if it printed
  // one.
  std::optional<int32_t> session_status;

  // -1 because the device refused the session: it is locked and has not
  // been unlocked since it started.
  bool locked_since_restart() const;
};

// IOSConnect on `device`, reading the lines the library prints meanwhile;
// they go on to wherever the library's output went before.
BringUp bring_up(void *device);

// The session start's status in the printed `lines`, the last one if there
// are several.
std::optional<int32_t> session_status_in(const std::string &lines);

} // namespace lumafex_tool

#endif

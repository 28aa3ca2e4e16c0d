// SPDX-License-Identifier: LGPL-2.1-or-later
#include "lock_words.h"

#include "tool_extras.h"

namespace lumafex_tool {

std::string locked_since_restart_words() {
  return "the device has not been unlocked since it restarted: unlock it "
         "once with its passcode (its pairing with this computer is fine)";
}

std::string locked_device_words(void *device) {
  if (lumafex::tool_extras::locked_since_restart(device))
    return locked_since_restart_words();
  return "the device's screen is locked: unlock it to reach its files";
}

} // namespace lumafex_tool

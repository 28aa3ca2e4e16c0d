// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's table of result words (result_text.cpp), which this
// application shares, names a lock state through lock_words.h; the tool
// defines it beside its own device reads, which go beyond the library's
// interface and are not linked here. This application finds that state
// from IOSConnect's printed lines instead (bring_up_state.cpp).
#include "lock_words.h"

namespace lumafex_tool {

std::string locked_since_restart_words() {
  return "the phone has not been unlocked since it restarted: unlock it "
         "once with its passcode";
}

} // namespace lumafex_tool

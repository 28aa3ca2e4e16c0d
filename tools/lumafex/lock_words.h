// SPDX-License-Identifier: LGPL-2.1-or-later
// What a paired device's refusal for a passcode lock means, in words.
//
// A phone with a passcode refuses services in two states that call for
// different things of its user: before its first unlock since it
// restarted (every service refused until the passcode is entered once),
// and, on some versions, while its screen is locked (the file services
// refused until it is unlocked). Neither has anything to do with the
// pairing, so neither is ever answered with advice to pair again.
#ifndef LUMAFEX_TOOL_LOCK_WORDS_H
#define LUMAFEX_TOOL_LOCK_WORDS_H

#include <string>

namespace lumafex_tool {

// "the device has not been unlocked since it restarted: ..." for a device
// before its first unlock.
std::string locked_since_restart_words();

// Which of the two states the device is in (it is asked; see
// tool_extras::locked_since_restart), in words saying what to do.
std::string locked_device_words(void *device);

} // namespace lumafex_tool

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether usbmuxd can be reached, to tell "no device attached" apart from
// "nothing to ask": the library keeps waiting for usbmuxd to appear, so it
// reports neither.
#ifndef LUMAFEX_TOOL_USBMUXD_REACH_H
#define LUMAFEX_TOOL_USBMUXD_REACH_H

#include <optional>
#include <string>

namespace lumafex_tool {

// Connects to usbmuxd where the library looks for it (the socket
// USBMUXD_SOCKET_ADDRESS names, else /var/run/usbmuxd), asks it for its
// devices and hangs up again. nullopt when it answered within 3 s;
// otherwise one clause saying what cannot be reached and why: "cannot
// reach usbmuxd at /var/run/usbmuxd: No such file or directory (it starts
// when a device is plugged in)", or "no answer from ..." for one that took
// the connection and said nothing.
std::optional<std::string> usbmuxd_unreachable();

} // namespace lumafex_tool

#endif

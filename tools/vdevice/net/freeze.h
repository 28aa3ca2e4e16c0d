// SPDX-License-Identifier: LGPL-2.1-or-later
// A frozen device: it answers nothing at all until it is thawed. Every
// write the device makes on a connection waits here first (socket_io.cpp
// and the TLS channel call wait_while_frozen), so a freeze holds every
// protocol at once, from the moment it begins rather than once some thread
// gets round to noticing it.
#ifndef LUMAFEX_VDEVICE_NET_FREEZE_H
#define LUMAFEX_VDEVICE_NET_FREEZE_H

#include <functional>

namespace lumafex_vdevice {

// Freezes the device, then lets `last_reply` (the reply that a fault
// freezes the device after) go out on the calling thread alone. From the
// moment this is called no other thread's write goes out; once
// `last_reply` returns, neither does this thread's. Returns what
// `last_reply` returned.
bool freeze_after(const std::function<bool()> &last_reply);

// Blocks while the device is frozen; returns at once otherwise, and on the
// thread inside freeze_after.
void wait_while_frozen();

// Lets every waiting write go out (the virtual device thaws on SIGCONT,
// the signal that lets a stopped process run on).
void thaw();

} // namespace lumafex_vdevice

#endif

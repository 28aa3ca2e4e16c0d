// SPDX-License-Identifier: LGPL-2.1-or-later
// The crash-report mover: a device service that brings the reports written
// since its last run into the tree the crash-report copy service serves,
// and says "ping" once they are in place. Hosts run it before they copy.
#ifndef LUMAFEX_FILEMANAGER_CRASH_REPORT_MOVER_H
#define LUMAFEX_FILEMANAGER_CRASH_REPORT_MOVER_H

#include <chrono>

#include "MobileDevice.h"

namespace lumafex::filemanager {

// The longest wait for the mover's "ping". A phone's mover may take
// seconds, and how many is not documented; reports it is still moving when
// the wait ends are missed until the next copy. libimobiledevice's
// crash-report tool gives it 20 s (ten reads of 2 s each), and so does
// this: a mover that says nothing costs a host that long once.
constexpr std::chrono::milliseconds kCrashMoverWait{20000};

// Starts the mover on `device` (a session must be open) and waits until it
// has said "ping", closed, or kCrashMoverWait has passed. Whatever goes
// wrong is ignored: without the mover the copy service still serves the
// reports moved before. False when the mover could not be started.
bool run_crash_report_mover(AMDeviceRef device);

} // namespace lumafex::filemanager

#endif

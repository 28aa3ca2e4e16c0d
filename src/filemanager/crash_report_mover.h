// The crash-report mover: a device service that brings the reports written
// since its last run into the tree the crash-report copy service serves,
// and says "ping" once they are in place. Hosts run it before they copy.
#ifndef LUMAFEX_FILEMANAGER_CRASH_REPORT_MOVER_H
#define LUMAFEX_FILEMANAGER_CRASH_REPORT_MOVER_H

#include <chrono>

#include "MobileDevice.h"

namespace lumafex::filemanager {

// The longest wait for the mover's "ping": reports are moved within a
// file system, which takes a phone far less.
constexpr std::chrono::milliseconds kCrashMoverWait{5000};

// Starts the mover on `device` (a session must be open) and waits until it
// has said "ping", closed, or kCrashMoverWait has passed. Whatever goes
// wrong is ignored: without the mover the copy service still serves the
// reports moved before.
void run_crash_report_mover(AMDeviceRef device);

} // namespace lumafex::filemanager

#endif

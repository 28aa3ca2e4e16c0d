// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * Stopping the run loop that device_connect runs, on systems without
 * CoreFoundation.
 *
 * On macOS these two functions are CoreFoundation's own; elsewhere
 * libLumafex exports them under the same names and with the same meaning,
 * so host code written for macOS works unchanged:
 *
 *   // on the thread that will call device_connect, before calling it:
 *   CFRunLoopRef loop = CFRunLoopGetCurrent();
 *   // later, from any thread (or from inside the event callback):
 *   CFRunLoopStop(loop);   // device_connect then returns 0
 *
 * A run loop belongs to its thread and lives as long as the process; the
 * reference is never freed. A stop requested while the loop is not running
 * is remembered and ends its next run at once, so a host cannot lose a stop
 * that races with the start of device_connect.
 */
#ifndef LUMAFEX_RUN_LOOP_H
#define LUMAFEX_RUN_LOOP_H

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#else

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __CFRunLoop *CFRunLoopRef;

/* The calling thread's run loop, created on first use. */
__attribute__((visibility("default"))) CFRunLoopRef CFRunLoopGetCurrent(void);

/* Makes the current (or next) run of `loop` return. Any thread may call it. */
__attribute__((visibility("default"))) void CFRunLoopStop(CFRunLoopRef loop);

#ifdef __cplusplus
}
#endif

#endif /* __APPLE__ */
#endif /* LUMAFEX_RUN_LOOP_H */

// How back ends hand work to a thread's run loop.
//
// A platform's own threads (libusbmuxd's listener, libirecovery's hotplug
// thread, a test) never call the library's handlers themselves: they post a
// closure to the run loop of the thread that subscribed, and that thread runs
// it inside CFRunLoopRun, one closure at a time, in the order posted.
#ifndef LUMAFEX_PLATFORM_COREFOUNDATION_RUN_LOOP_POST_H
#define LUMAFEX_PLATFORM_COREFOUNDATION_RUN_LOOP_POST_H

#include <functional>

#include "CoreFoundation.h"

namespace lumafex::cf {

// Queues `work` on `loop`; safe from any thread. Work posted while the loop
// is not running waits for its next run.
void post(CFRunLoopRef loop, std::function<void()> work);

} // namespace lumafex::cf

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// How back ends hand work to a thread's run loop.
//
// A platform's own threads (libirecovery's hotplug thread, a test) never
// call the library's handlers themselves: they post a closure to the run
// loop of the thread that subscribed, and that thread runs it inside
// CFRunLoopRun, one closure at a time, in the order posted.
//
// A back end that reads a descriptor itself (usbmuxd's event socket) adds
// it to the run loop as a source instead: the loop's own thread waits on
// it and runs the source when it is readable, with no other thread to hand
// over to on the way.
#ifndef LUMAFEX_PLATFORM_COREFOUNDATION_RUN_LOOP_POST_H
#define LUMAFEX_PLATFORM_COREFOUNDATION_RUN_LOOP_POST_H

#include <chrono>
#include <functional>

#include "CoreFoundation.h"

namespace lumafex::cf {

// Queues `work` on `loop`; safe from any thread. Work posted while the loop
// is not running waits for its next run.
void post(CFRunLoopRef loop, std::function<void()> work);

// Something the run loop waits on besides posted work. Every call is made
// on the loop's thread, inside CFRunLoopRun.
class RunLoopSource {
public:
  using Clock = std::chrono::steady_clock;

  virtual ~RunLoopSource() = default;
  // The descriptor to wait on until it is readable (or has hung up), or -1
  // for none at the moment.
  virtual int descriptor() const = 0;
  // When the source wants to run without input; Clock::time_point::max()
  // for never.
  virtual Clock::time_point due() const = 0;
  // Does one step of the source's work. Returns true when another step is
  // ready without waiting (say, a second message already read), so that a
  // stop between two steps is honoured.
  virtual bool run() = 0;
};

// Adds `source` to the calling thread's run loop for as long as the
// process lives (the caller keeps it alive); false when the thread has no
// loop. May throw std::bad_alloc, before anything is changed.
bool add_source_to_current_loop(RunLoopSource *source);

} // namespace lumafex::cf

#endif

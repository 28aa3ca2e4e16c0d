// SPDX-License-Identifier: LGPL-2.1-or-later
// How long an upload sleeps once its writes in flight pass the write
// window, rather than waking at each status as it comes (three wakes for a
// small file).
//
// The link carries the writes at its own pace whatever the host does, so
// the host sleeps until it has carried what is beyond the window and half
// the room the window leaves beyond a round trip's worth, and then takes
// every status that is here: one wake for several files, and still a round
// trip's worth in flight meanwhile.
//
// The sleep pays only when several statuses come during it. When the
// oldest write alone is what it would wait for (large writes, as of a
// single large file), the host waits for that status as before: the sleep
// would save no wake, and it would idle the link. A large write goes out
// only as the link takes it, so by the time the host could sleep the link
// has already carried much of what the estimate counts; and a daemon
// between host and phone acknowledges on its own schedule, so a status may
// come later or sooner than the estimate. The late replies a sleep takes
// would also show the link slower than it is, and the next sleep longer.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_WRITE_SLEEP_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_WRITE_SLEEP_H

#include <cstdint>

namespace lumafex::imobiledevice {

struct WritesPastWindow {
  uint64_t oldest_bytes = 0;      // the oldest write in flight
  uint64_t before_newest = 0;     // bytes in flight before the newest write
  uint64_t window = 0;            // the write window, in bytes
  double bytes_per_second = 0;    // the link's rate as measured (0: not yet)
  double round_trip_seconds = 0;  // as measured
};

// Seconds to sleep before taking the statuses that are here, or 0 to wait
// for the oldest status as it comes. Sleeps are at most 50 ms, and none
// under 1 ms: on a fast link a sleep's own lateness would cost more than
// the wakes it saves.
double write_sleep_seconds(const WritesPastWindow &writes);

} // namespace lumafex::imobiledevice

#endif

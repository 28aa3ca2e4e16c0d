// SPDX-License-Identifier: LGPL-2.1-or-later
// A connection's bytes carried through the link's timing (link_timing.h):
// the service talks to one end of a socket pair, and the relay moves bytes
// between the other end and the host's connection, each chunk no earlier
// than the link would have delivered it.
#ifndef LUMAFEX_VDEVICE_LINK_LINK_RELAY_H
#define LUMAFEX_VDEVICE_LINK_LINK_RELAY_H

#include <functional>
#include <memory>

#include "link_timing.h"

namespace lumafex_vdevice {

class TimedPipe;

class LinkRelay {
public:
  // Carries bytes between `host_fd` (the host's connection) and
  // `device_fd` (the relay's end of the service's socket pair) until
  // finish(). Neither descriptor becomes the relay's.
  LinkRelay(int host_fd, int device_fd, const LinkTiming &timing);
  ~LinkRelay(); // finish()
  LinkRelay(const LinkRelay &) = delete;
  LinkRelay &operator=(const LinkRelay &) = delete;

  // Once the service has shut its end down: delivers what it sent, ends
  // the host's connection, and waits for the relay's threads.
  void finish();

private:
  int host_fd_;
  std::unique_ptr<TimedPipe> to_device_;
  std::unique_ptr<TimedPipe> from_device_;
  bool finished_ = false;
};

// Serves one connection of the host's through the link: `serve` gets the
// service's end of a socket pair and returns when the service is done.
// Does not close `host_fd`.
void serve_through_link(int host_fd, const LinkTiming &timing,
                        const std::function<void(int)> &serve);

} // namespace lumafex_vdevice

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// What the link to a phone costs, so that the virtual device can take as
// long as a phone does: a latency each way, a cost at the device for every
// AFC request (afcd works on one connection's requests in order), and a
// bandwidth cap in each direction. All zero (the default) is a link that
// costs nothing, as fast as the machine.
#ifndef LUMAFEX_VDEVICE_LINK_LINK_TIMING_H
#define LUMAFEX_VDEVICE_LINK_LINK_TIMING_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lumafex_vdevice {

struct LinkTiming {
  // How long every byte spends in transit, each way. Bytes sent back to
  // back travel together: requests that the host sends without waiting
  // for the answers overlap in flight, as they do on USB.
  std::int64_t latency_us = 0;
  // What the device spends on each AFC request before it answers, one
  // request after another on each connection.
  std::int64_t request_cost_us = 0;
  // Bytes per second the link carries from the device and to it; 0 for no
  // cap.
  std::int64_t from_device_bytes_per_second = 0;
  std::int64_t to_device_bytes_per_second = 0;

  // Whether the connections need the timed relay (link_relay.h).
  bool shapes_link() const {
    return latency_us > 0 || from_device_bytes_per_second > 0 ||
           to_device_bytes_per_second > 0;
  }
};

// A named link ("usb2"), or nullopt for a name there is none of.
std::optional<LinkTiming> link_profile(const std::string &name);
// The names link_profile knows, for messages.
const char *link_profile_names();

// One direction of the link as a schedule: bytes reach the far end after
// the bytes before them have gone through the cap, plus the latency. Pure
// arithmetic on the times it is given, so that it can be checked without
// waiting.
class LinkDirection {
public:
  using Clock = std::chrono::steady_clock;

  LinkDirection(std::int64_t latency_us, std::int64_t bytes_per_second)
      : latency_(latency_us), bytes_per_second_(bytes_per_second) {}

  // When the last of `bytes` that reached the link at `arrival` reaches
  // the far end.
  Clock::time_point delivery(Clock::time_point arrival, std::size_t bytes);

private:
  std::chrono::microseconds latency_;
  std::int64_t bytes_per_second_;
  Clock::time_point free_at_{}; // when the bytes before have gone through
};

} // namespace lumafex_vdevice

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "link_timing.h"

namespace lumafex_vdevice {

std::optional<LinkTiming> link_profile(const std::string &name) {
  if (name == "usb2") {
    // A phone on USB 2.0. The two rates are measured (AFC to a real iPhone
    // over USB 2.0: 32.4 MB/s read, 21.9 MB/s write). The latency and the
    // cost per request are assumptions until someone measures a phone:
    // this is the one place to change them (and the README's table of the
    // virtual device's options, which quotes them).
    LinkTiming usb2;
    usb2.latency_us = 250;
    usb2.request_cost_us = 200;
    usb2.from_device_bytes_per_second = 32'000'000;
    usb2.to_device_bytes_per_second = 22'000'000;
    return usb2;
  }
  if (name == "none")
    return LinkTiming{};
  return std::nullopt;
}

const char *link_profile_names() { return "usb2, none"; }

LinkDirection::Clock::time_point
LinkDirection::delivery(Clock::time_point arrival, std::size_t bytes) {
  Clock::time_point start = arrival > free_at_ ? arrival : free_at_;
  if (bytes_per_second_ > 0) {
    // Nanoseconds, so that a short message is not rounded to nothing.
    const auto wire = std::chrono::nanoseconds(
        static_cast<std::int64_t>(static_cast<double>(bytes) * 1e9 /
                                  static_cast<double>(bytes_per_second_)));
    free_at_ = start + std::chrono::duration_cast<Clock::duration>(wire);
  } else {
    free_at_ = start;
  }
  return free_at_ + latency_;
}

} // namespace lumafex_vdevice

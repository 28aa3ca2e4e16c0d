// SPDX-License-Identifier: LGPL-2.1-or-later
// com.apple.mobile.heartbeat: the device asks whether the host is still
// there ({Command: Marco, Interval, SupportsSleepyTime}) as soon as the
// connection opens and then every Interval seconds; the host answers each
// with {Command: Polo}. The questions go on until the host closes; what a
// phone does with a host that stops answering is not known here.
#ifndef LUMAFEX_VDEVICE_SERVICES_HEARTBEAT_H
#define LUMAFEX_VDEVICE_SERVICES_HEARTBEAT_H

#include <chrono>

namespace lumafex_vdevice {

constexpr std::chrono::seconds kHeartbeatInterval{10};

// Serves one host until it closes. Does not close `fd`.
void serve_heartbeat(int fd,
                     std::chrono::milliseconds interval = kHeartbeatInterval);

} // namespace lumafex_vdevice

#endif

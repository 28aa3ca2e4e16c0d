// SPDX-License-Identifier: LGPL-2.1-or-later
// Services that start as on a phone and have little to say on this one.
//
// com.apple.mobile.assertion_agent: {CommandKey: CommandCreateAssertion,
// AssertionTypeKey, AssertionNameKey, AssertionTimeoutKey} keeps the phone
// awake while the connection lasts; each is answered with the command and
// Status Success.
//
// com.apple.pcapd: the device's packets, each as a plist data message
// with its header; this device has no traffic of its own to capture, so
// the stream stays silent until the client closes.
#ifndef LUMAFEX_VDEVICE_SERVICES_QUIET_SERVICES_H
#define LUMAFEX_VDEVICE_SERVICES_QUIET_SERVICES_H

namespace lumafex_vdevice {

// Each serves one client until it closes. Neither closes `fd`.
void serve_assertion_agent(int fd);
void serve_packet_capture(int fd);

} // namespace lumafex_vdevice

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// com.apple.mobile.diagnostics_relay: Goodbye, Sleep, Restart and Shutdown,
// MobileGestalt and IORegistry answers for a few documented keys, and the
// diagnostics of All, GasGauge, WiFi, NAND and HDMI. Restart and Shutdown
// detach the device (once the client has gone, when it sends
// WaitForDisconnect, as idevicediagnostics does); after a Restart it comes
// back with the same UDID.
#ifndef LUMAFEX_VDEVICE_SERVICES_DIAGNOSTICS_RELAY_H
#define LUMAFEX_VDEVICE_SERVICES_DIAGNOSTICS_RELAY_H

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "plist_value.h"

namespace lumafex_vdevice {

enum class PowerAction { restart, shut_down };

// What the relay needs of the device: its values (the default domain as
// a session sees it) and a way to act on its power.
struct DiagnosticsDevice {
  std::function<plist::Value()> values;
  std::function<void(PowerAction)> power;
};

// Serves requests until the client closes or says Goodbye. Does not close
// `fd`.
void serve_diagnostics_relay(int fd, const DiagnosticsDevice &device);

// The answer to one request that needs no connection: nullopt for the
// power requests and Goodbye, which serve_diagnostics_relay handles.
std::optional<plist::Value> diagnostics_answer(const plist::Value &request,
                                               const plist::Value &values);

} // namespace lumafex_vdevice

#endif

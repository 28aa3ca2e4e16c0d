// SPDX-License-Identifier: LGPL-2.1-or-later
// com.apple.webinspector on a phone with nothing to inspect: plist
// messages {__selector, __argument}. _rpc_reportIdentifier: is answered
// with the state (_rpc_reportCurrentState:, automation not available) and
// the lists of applications and drivers, both empty; so is
// _rpc_getConnectedApplications:. Other selectors get no answer, as
// there is no page to act on. Messages come plain (iOS 11 and later) or
// wrapped as before (WIRFinalMessageKey), and are answered alike.
#ifndef LUMAFEX_VDEVICE_SERVICES_WEBINSPECTOR_H
#define LUMAFEX_VDEVICE_SERVICES_WEBINSPECTOR_H

namespace lumafex_vdevice {

// Serves one client until it closes. Does not close `fd`.
void serve_webinspector(int fd);

} // namespace lumafex_vdevice

#endif

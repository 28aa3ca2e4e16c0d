// SPDX-License-Identifier: LGPL-2.1-or-later
// What a phone tells a host that waits on its trust alert through the
// notification proxy (the insecure one, which a host that is not paired
// yet may start): "com.apple.mobile.lockdown.request_pair" once the user
// has answered Trust, so the host pairs then (usbmuxd's preflight waits
// for it), and "com.apple.mobile.lockdown.request_host_buid" while the
// phone does not know who the host is (the host then says, with SetValue
// UntrustedHostBUID).
//
// The user answers when the trust dialog setting says: after its pending
// answers (then at once, as soon as a host listens), or a time after the
// first Pair request; never with "Don't Trust".
#ifndef LUMAFEX_VDEVICE_TRUST_NOTIFICATIONS_H
#define LUMAFEX_VDEVICE_TRUST_NOTIFICATIONS_H

#include "device_model.h"
#include "services/notification_proxy.h"
#include "trust_dialog.h"
#include "usb/delayed_actions.h"

namespace lumafex_vdevice {

extern const char kRequestPairNotification[];
extern const char kRequestHostBuidNotification[];

// Hooks the posts into `center`; `later` runs the answers that come a
// time after the alert showed. All four outlive the center's connections.
void post_trust_answers(NotificationCenter &center, DeviceModel &model,
                        const TrustDialogSetting &setting,
                        usb::DelayedActions &later);

} // namespace lumafex_vdevice

#endif

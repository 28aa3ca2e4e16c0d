// SPDX-License-Identifier: LGPL-2.1-or-later
#include "trust_notifications.h"

#include "log.h"

namespace lumafex_vdevice {

const char kRequestPairNotification[] = "com.apple.mobile.lockdown.request_pair";
const char kRequestHostBuidNotification[] =
    "com.apple.mobile.lockdown.request_host_buid";

void post_trust_answers(NotificationCenter &center, DeviceModel &model,
                        const TrustDialogSetting &setting,
                        usb::DelayedActions &later) {
  center.on_observe([&center, &model, setting,
                     &later](const Device &observed, const std::string &name) {
    Device *device = model.find(observed.udid());
    if (device == nullptr)
      return;
    if (name == kRequestHostBuidNotification) {
      if (model.untrusted_host_buid(*device).empty())
        center.post(*device, name);
      return;
    }
    if (name != kRequestPairNotification)
      return;
    auto due = model.trust_answer_due(*device, setting);
    if (!due)
      return;
    auto answer = [&center, &model, setting, device] {
      // Still the same alert, and answered by now.
      auto still = model.trust_answer_due(*device, setting);
      if (!still || still->count() > 0)
        return;
      log_line("trust alert " + device->udid() + ": the user trusts the host");
      center.post(*device, kRequestPairNotification);
    };
    if (due->count() == 0)
      answer();
    else
      later.after(*due, answer);
  });
}

} // namespace lumafex_vdevice

// SPDX-License-Identifier: LGPL-2.1-or-later
// What the services of the devices share for the run, beyond the device
// model: the log the syslog relay shows, the notifications the
// notification proxy relays, and the apps. Lockdown reaches both through
// PhoneActivity.
#ifndef LUMAFEX_VDEVICE_SERVICES_PHONE_SERVICES_H
#define LUMAFEX_VDEVICE_SERVICES_PHONE_SERVICES_H

#include <string>
#include <vector>

#include "device_model.h"
#include "lockdown_service.h"
#include "services/app_catalog.h"
#include "services/installation_proxy.h"
#include "services/notification_proxy.h"
#include "services/profiles.h"
#include "services/syslog_relay.h"
#include "usb/delayed_actions.h"

namespace lumafex_vdevice {

struct PhoneServices {
  explicit PhoneServices(std::vector<std::string> recorded_syslog = {})
      : syslog(std::move(recorded_syslog)) {}

  SyslogHub syslog;
  NotificationCenter notifications;
  AppCatalog apps;
  InstallPolicy install_policy;
  ProfileStore profiles;
  // Devices that restart come back on this thread once they have booted.
  usb::DelayedActions restarts;
};

class PhoneActivity final : public DeviceActivity {
public:
  PhoneActivity(DeviceModel &model, PhoneServices &services)
      : model_(model), services_(services) {}

  void log(Device &device, const std::string &process,
           const std::string &message) override {
    services_.syslog.publish(
        device, syslog_host_name(model_.device_name(device)), process, message);
  }
  void post(Device &device, const std::string &notification) override {
    services_.notifications.post(device, notification);
  }

private:
  DeviceModel &model_;
  PhoneServices &services_;
};

} // namespace lumafex_vdevice

#endif

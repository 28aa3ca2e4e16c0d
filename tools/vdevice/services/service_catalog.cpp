// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/service_catalog.h"

namespace lumafex_vdevice {

namespace {

// Which services a locked phone refuses is known for the file services
// only; the others are started as a phone that was unlocked once since it
// booted starts them.
constexpr ServiceEntry kServices[] = {
    {"com.apple.afc", true},
    {"com.apple.crashreportcopymobile", true},
    {"com.apple.crashreportmover", false},
    {"com.apple.syslog_relay", false},
    {"com.apple.mobile.installation_proxy", false},
    {"com.apple.mobile.house_arrest", false},
    {"com.apple.mobile.diagnostics_relay", false},
    {"com.apple.mobile.notification_proxy", false},
    // Started without a session too: how a host that is not paired yet
    // hears that the user answered the trust alert.
    {"com.apple.mobile.insecure_notification_proxy", false},
    {"com.apple.mobile.mobile_image_mounter", false},
    {"com.apple.os_trace_relay", false},
    {"com.apple.mobilebackup2", false},
    {"com.apple.mobile.MCInstall", false},
    {"com.apple.misagent", false},
    {"com.apple.webinspector", false},
    {"com.apple.springboardservices", false},
    {"com.apple.mobile.heartbeat", false},
    {"com.apple.mobile.assertion_agent", false},
    {"com.apple.mobilesync", false},
    {"com.apple.pcapd", false},
};

} // namespace

const ServiceEntry *find_service(const std::string &name) {
  for (const ServiceEntry &entry : kServices)
    if (name == entry.name)
      return &entry;
  return nullptr;
}

std::vector<std::string> service_names() {
  std::vector<std::string> names;
  for (const ServiceEntry &entry : kServices)
    names.push_back(entry.name);
  return names;
}

} // namespace lumafex_vdevice

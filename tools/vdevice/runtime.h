// SPDX-License-Identifier: LGPL-2.1-or-later
// What the protocol handlers of a running virtual device share.
#ifndef LUMAFEX_VDEVICE_RUNTIME_H
#define LUMAFEX_VDEVICE_RUNTIME_H

#include <chrono>
#include <filesystem>
#include <sys/types.h>
#include <unistd.h>

#include "afc/afc_service.h"
#include "device_model.h"
#include "link/link_timing.h"
#include "lockdown_service.h"
#include "workers.h"

namespace lumafex_vdevice {

class WifiLinks;
struct PhoneServices;

struct ServiceConfig {
  std::filesystem::path afc_root;
  std::filesystem::path crash_root;
  // Where new crash reports wait for the mover; empty for none.
  std::filesystem::path crash_staging;
  // How long the mover takes before it moves them and says "ping".
  std::chrono::milliseconds mover_delay{0};
  // How long a restart through the diagnostics relay takes.
  std::chrono::milliseconds restart_time{8000};
  AfcFaults faults;
  LinkTiming link;
  // Who afcd is (--mobile-uid): the uid whose files count as its own.
  uid_t mobile_uid = ::geteuid();
  LockdownConfig lockdown;
};

struct Runtime {
  DeviceModel &model;
  Workers &workers;
  ServiceConfig config;
  WifiLinks *wifi = nullptr; // only when there are Wi-Fi devices
  // The syslog, notification and app services; without them (in unit
  // tests) those services close their connections at once.
  PhoneServices *phone = nullptr;
};

} // namespace lumafex_vdevice

#endif

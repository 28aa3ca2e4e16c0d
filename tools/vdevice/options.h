// SPDX-License-Identifier: LGPL-2.1-or-later
// The command line of lumafex-vdevice.
#ifndef LUMAFEX_VDEVICE_OPTIONS_H
#define LUMAFEX_VDEVICE_OPTIONS_H

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "afc/afc_service.h"
#include "link/link_timing.h"
#include "lockdown_domains.h"
#include "trust_dialog.h"
#include "usb/chip_identity.h"

namespace lumafex_vdevice {

// A fixed 40-hex-digit UDID, as older devices have.
extern const char kDefaultUdid[];

struct Options {
  std::string socket_path;
  std::filesystem::path afc_root;
  std::optional<std::filesystem::path> crash_root;
  std::optional<std::filesystem::path> crash_staging;
  std::chrono::milliseconds mover_delay{0};         // --mover-delay
  // How long a restart takes (--restart-time). A phone takes longer than
  // a host's poll of a second or so; how long exactly varies, and the
  // default is an assumption.
  std::chrono::milliseconds restart_time{8000};
  bool no_crash_reports = false;
  std::optional<std::filesystem::path> syslog_file; // --syslog
  std::optional<std::filesystem::path> apps_file;   // --apps
  std::vector<std::string> apps;                    // --app, checked
  bool allow_install = false;
  bool restrict_uninstall = false;
  std::string udid = kDefaultUdid;
  int devices = 1;
  bool numbered = false; // --devices was given: UDIDs are ID-1 ... ID-N
  bool wifi = false;
  bool unpaired = false;
  bool passcode = false; // --passcode: set, screen unlocked
  bool locked = false;
  bool locked_since_boot = false;
  bool locked_refuses_afc = false;
  bool no_ssl = false;
  bool no_stdin = false;
  bool detached = false;
  bool verbose = false;
  int idle_close_seconds = 60; // 0: lockdown connections never time out
  // How usbmuxd lays out a Wi-Fi device's NetworkAddress: as the BSD
  // sockaddr of Apple's usbmuxd (length byte, family byte), or as Linux's
  // own (16-bit family), which newer libimobiledevice reads.
  bool linux_network_address = false;
  TrustDialogSetting trust_dialog;
  std::vector<ValueOverride> values;
  std::optional<std::filesystem::path> state_dir;
  AfcFaults faults;
  LinkTiming link; // --link and the options that change one of its parts
  std::optional<uid_t> mobile_uid;    // --mobile-uid
  std::set<std::string> tls_services; // --service-tls
  bool usb_testbed = false;
  // The phones are on the testbed in normal mode too (a real usbmuxd
  // daemon finds them there).
  bool usb_phones = false;
  usb::ChipIdentity chip; // its ECID only counts when chip_ecid_given
  bool chip_ecid_given = false;
};

struct ParsedOptions {
  enum class Outcome { run, help, error } outcome = Outcome::error;
  Options options;
  std::string error;
};

ParsedOptions parse_options(const std::vector<std::string> &arguments);
std::string usage_text();

// The UDIDs of the devices: the one given, or ID-1 ... ID-N with --devices.
std::vector<std::string> device_udids(const Options &options);

} // namespace lumafex_vdevice

#endif

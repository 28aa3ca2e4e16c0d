// SPDX-License-Identifier: LGPL-2.1-or-later
// com.apple.mobile.installation_proxy: Browse and Lookup over the app
// list, Install, Upgrade and Uninstall. Browse answers in pages
// ({Status: BrowsingApplications, CurrentList, CurrentIndex, CurrentAmount,
// Total}) and ends with {Status: Complete}. Without --allow-install the
// device refuses Install (InstallProhibited); Uninstall works as on a
// stock phone (an app it does not have is "not found in user apps,
// ignoring" in installd's log, and Complete), unless --restrict-uninstall
// makes it a phone whose restrictions forbid it (UninstallProhibited).
#ifndef LUMAFEX_VDEVICE_SERVICES_INSTALLATION_PROXY_H
#define LUMAFEX_VDEVICE_SERVICES_INSTALLATION_PROXY_H

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "services/app_catalog.h"

namespace lumafex_vdevice {

struct InstallPolicy {
  bool allow_install = false;
  bool restrict_uninstall = false;
  // Where a PackagePath points (the AFC tree a host uploads it into).
  std::filesystem::path package_root;
  // Who reads the package there: afcd's user, as for every AFC request.
  uid_t mobile_uid = ::geteuid();
  // Where an installed app's container is made.
  std::filesystem::path scratch;
};

// Browse sends this many apps a page. What a phone sends is not
// documented; libimobiledevice and appium-ios-device take any size.
constexpr std::size_t kBrowsePageSize = 20;

// What the service tells the rest of the phone: `post` a notification
// (an app installed or removed) to the notification proxy, `log` a line
// of a process (installd) to the syslog.
struct InstallEvents {
  std::function<void(const std::string &)> post;
  std::function<void(const std::string &process, const std::string &line)>
      log;
};

// Serves requests until the client closes. Does not close `fd`.
void serve_installation_proxy(int fd, AppCatalog &catalog,
                              const InstallPolicy &policy,
                              const InstallEvents &events);

} // namespace lumafex_vdevice

#endif

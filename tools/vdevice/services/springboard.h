// SPDX-License-Identifier: LGPL-2.1-or-later
// com.apple.springboardservices: the home screen. {command: getIconState}
// is answered with the icon layout, an array of pages (the dock first),
// each an array of icons ({displayIdentifier, bundleIdentifier,
// displayName}) made from the app list; getIconPNGData (bundleId) and
// getHomeScreenWallpaperPNGData with {pngData}; getInterfaceOrientation
// with portrait (1); getHomeScreenIconMetrics with a phone's grid.
// setIconState takes a layout without an answer, as a phone does.
#ifndef LUMAFEX_VDEVICE_SERVICES_SPRINGBOARD_H
#define LUMAFEX_VDEVICE_SERVICES_SPRINGBOARD_H

#include "plist_value.h"
#include "services/app_catalog.h"

namespace lumafex_vdevice {

// Serves one client until it closes. Does not close `fd`.
void serve_springboard(int fd, AppCatalog &apps);

// The layout getIconState gives for these apps.
plist::Value icon_state(AppCatalog &apps);

} // namespace lumafex_vdevice

#endif

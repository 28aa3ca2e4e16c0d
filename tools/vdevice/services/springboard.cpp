// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/springboard.h"

#include "services/plist_stream.h"

namespace lumafex_vdevice {

namespace {

using plist::Value;

// A 1x1 PNG: every icon and the wallpaper look alike here.
const char kPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00"
    "\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00"
    "\x0d\x49\x44\x41\x54\x78\xda\x63\x64\x60\xf8\x5f\x0f\x00\x02\x87\x01\x80"
    "\xeb\x47\xba\x92\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

constexpr std::size_t kIconsPerPage = 24; // 4 columns, 6 rows
constexpr std::size_t kDockIcons = 4;

Value png() { return Value::data(std::string(kPng, sizeof kPng - 1)); }

Value icon_of(const Value &app) {
  Value icon;
  const std::string *id = app.find_string("CFBundleIdentifier");
  const std::string *name = app.find_string("CFBundleDisplayName");
  icon.set("bundleIdentifier", Value::string(id ? *id : ""));
  icon.set("displayIdentifier", Value::string(id ? *id : ""));
  icon.set("displayName", Value::string(name ? *name : (id ? *id : "")));
  return icon;
}

} // namespace

Value icon_state(AppCatalog &apps) {
  Value state = Value::array();
  Value page = Value::array();
  std::size_t room = kDockIcons;
  for (const Value &app : apps.find(AppQuery{})) {
    page.push(icon_of(app));
    if (page.items().size() == room) {
      state.push(std::move(page));
      page = Value::array();
      room = kIconsPerPage;
    }
  }
  if (!page.items().empty() || state.items().empty())
    state.push(std::move(page));
  return state;
}

void serve_springboard(int fd, AppCatalog &apps) {
  PlistStream stream(fd);
  for (;;) {
    auto request = stream.read_request("springboardservices");
    if (!request)
      return;
    const std::string *command = request->value.find_string("command");
    std::string name = command ? *command : std::string();
    Value answer;
    if (name == "getIconState") {
      if (!stream.write(icon_state(apps)))
        return;
      continue;
    }
    if (name == "setIconState")
      continue; // taken without an answer
    if (name == "getIconPNGData" || name == "getHomeScreenWallpaperPNGData") {
      answer.set("pngData", png());
    } else if (name == "getInterfaceOrientation") {
      answer.set("interfaceOrientation", Value::integer(1));
    } else if (name == "getHomeScreenIconMetrics") {
      answer.set("homeScreenIconColumns", Value::integer(4));
      answer.set("homeScreenIconDockMaxCount", Value::integer(4));
      answer.set("homeScreenIconFolderColumns", Value::integer(3));
      answer.set("homeScreenIconFolderMaxPages", Value::integer(15));
      answer.set("homeScreenIconFolderRows", Value::integer(3));
      answer.set("homeScreenIconHeight", Value::real(76));
      answer.set("homeScreenIconMaxPages", Value::integer(15));
      answer.set("homeScreenIconRows", Value::integer(6));
      answer.set("homeScreenIconWidth", Value::real(76));
      answer.set("homeScreenWidth", Value::real(375));
      answer.set("homeScreenHeight", Value::real(667));
    } else {
      return; // a command it does not know ends the connection
    }
    if (!stream.write(answer))
      return;
  }
}

} // namespace lumafex_vdevice

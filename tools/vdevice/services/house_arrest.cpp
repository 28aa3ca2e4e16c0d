// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/house_arrest.h"

#include "services/plist_stream.h"

namespace lumafex_vdevice {

namespace {

using plist::Value;

Value error(const std::string &name) {
  Value body;
  body.set("Error", Value::string(name));
  return body;
}

} // namespace

void serve_house_arrest(
    int fd, AppCatalog &catalog,
    const std::function<void(const std::filesystem::path &)> &serve_afc_at) {
  PlistStream stream(fd);
  for (;;) {
    auto request = stream.read_request("house_arrest");
    if (!request)
      return;
    const std::string *command = request->value.find_string("Command");
    const std::string *id = request->value.find_string("Identifier");
    if (!command ||
        (*command != "VendContainer" && *command != "VendDocuments")) {
      if (!stream.write(error("UnknownCommand")))
        return;
      continue;
    }
    if (!id) {
      if (!stream.write(error("MissingIdentifier")))
        return;
      continue;
    }
    std::optional<App> app = catalog.app(*id);
    if (!app || app->container.empty()) {
      if (!stream.write(error("ApplicationLookupFailed")))
        return;
      continue;
    }
    // A phone vends the whole container of an app signed for development
    // only, and the Documents of an app that shares them; an App Store or
    // enterprise build's container, and the documents of an app that
    // does not share them, are InstallationLookupFailed.
    const Value *sharing = app->attributes.find("UIFileSharingEnabled");
    bool allowed =
        *command == "VendContainer"
            ? signed_for_development(app->attributes)
            : sharing && sharing->is(plist::Type::boolean) && sharing->as_bool();
    if (!allowed) {
      if (!stream.write(error("InstallationLookupFailed")))
        return;
      continue;
    }
    Value done;
    done.set("Status", Value::string("Complete"));
    if (!stream.write(done))
      return;
    serve_afc_at(*command == "VendContainer" ? app->container
                                             : app->container / "Documents");
    return;
  }
}

} // namespace lumafex_vdevice

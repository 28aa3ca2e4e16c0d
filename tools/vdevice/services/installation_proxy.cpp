// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/installation_proxy.h"

#include "afc/confined_root.h"
#include "services/plist_stream.h"

namespace lumafex_vdevice {

namespace {

using plist::Value;

Value status(const std::string &name, int64_t percent = -1) {
  Value body;
  if (percent >= 0)
    body.set("PercentComplete", Value::integer(percent));
  body.set("Status", Value::string(name));
  return body;
}

Value error(const std::string &name, const std::string &description) {
  Value body;
  body.set("Error", Value::string(name));
  body.set("ErrorDescription", Value::string(description));
  return body;
}

const Value &client_options(const Value &request) {
  static const Value none;
  const Value *options = request.find("ClientOptions");
  return options && options->is(plist::Type::dict) ? *options : none;
}

bool browse(PlistStream &stream, AppCatalog &catalog, const Value &request) {
  std::vector<Value> apps = catalog.find(query_of(client_options(request)));
  for (std::size_t index = 0; index < apps.size(); index += kBrowsePageSize) {
    std::size_t amount = std::min(kBrowsePageSize, apps.size() - index);
    Value page;
    page.set("CurrentAmount", Value::integer(static_cast<int64_t>(amount)));
    page.set("CurrentIndex", Value::integer(static_cast<int64_t>(index)));
    Value list = Value::array();
    for (std::size_t i = index; i < index + amount; ++i)
      list.push(std::move(apps[i]));
    page.set("CurrentList", std::move(list));
    page.set("Status", Value::string("BrowsingApplications"));
    page.set("Total", Value::integer(static_cast<int64_t>(apps.size())));
    if (!stream.write(page))
      return false;
  }
  return stream.write(status("Complete"));
}

bool lookup(PlistStream &stream, AppCatalog &catalog, const Value &request) {
  Value found;
  for (Value &app : catalog.find(query_of(client_options(request)))) {
    const std::string *id = app.find_string("CFBundleIdentifier");
    // An app asked for without its CFBundleIdentifier attribute is still
    // keyed by it.
    std::string key = id ? *id : std::string();
    if (key.empty())
      continue;
    found.set(key, std::move(app));
  }
  Value body;
  body.set("LookupResult", std::move(found));
  body.set("Status", Value::string("Complete"));
  return stream.write(body);
}

bool install(PlistStream &stream, AppCatalog &catalog,
             const InstallPolicy &policy, const Value &request,
             const InstallEvents &events) {
  if (!policy.allow_install)
    return stream.write(
        error("InstallProhibited",
              "Installing apps is not allowed on this device (restrictions)"));
  const std::string *package = request.find_string("PackagePath");
  if (!package)
    return stream.write(error("MissingPackagePath", "No PackagePath given"));
  afc::ConfinedRoot root(policy.package_root,
                         afc::MobileUser(policy.mobile_uid));
  afc::EntryInfo info;
  if (root.stat_entry(package->c_str(), info) != 0)
    return stream.write(error("PackageExtractionFailed",
                              "Could not find the package at " + *package));
  // The package is not opened: its bundle ID and name come from the
  // client's options, as hosts that read the package's Info.plist send
  // them.
  const Value &options = client_options(request);
  const std::string *id = options.find_string("CFBundleIdentifier");
  if (!id || id->empty())
    return stream.write(
        error("MissingBundleIdentifier",
              "This device takes an app's bundle ID from ClientOptions "
              "CFBundleIdentifier only"));
  for (const auto &[name, percent] :
       {std::pair<const char *, int64_t>{"CreatingStagingDirectory", 5},
        {"ExtractingPackage", 15},
        {"InspectingPackage", 20},
        {"VerifyingApplication", 40},
        {"CreatingContainer", 50},
        {"InstallingApplication", 60},
        {"GeneratingApplicationMap", 90}})
    if (!stream.write(status(name, percent)))
      return false;
  AppSpec spec;
  spec.bundle_id = *id;
  const std::string *name = options.find_string("CFBundleDisplayName");
  if (name) {
    spec.name = *name;
  } else {
    auto dot = id->rfind('.');
    spec.name = id->substr(dot == std::string::npos ? 0 : dot + 1);
  }
  const std::string *version =
      options.find_string("CFBundleShortVersionString");
  spec.version = version ? *version : "1.0";
  std::string why;
  auto container = make_container(policy.scratch, spec.bundle_id, &why);
  if (!container)
    return stream.write(error("ContainerCreationFailed", why));
  catalog.install(App{app_attributes(spec, true), *container});
  events.post("com.apple.mobile.application_installed");
  return stream.write(status("Complete"));
}

bool uninstall(PlistStream &stream, AppCatalog &catalog,
               const InstallPolicy &policy, const Value &request,
               const InstallEvents &events) {
  if (policy.restrict_uninstall)
    return stream.write(
        error("UninstallProhibited",
              "Removing apps is not allowed on this device (restrictions)"));
  const std::string *id = request.find_string("ApplicationIdentifier");
  if (!id)
    return stream.write(error("MissingApplicationIdentifier",
                              "No ApplicationIdentifier given"));
  // A phone answers Complete for an app it does not have, too; installd
  // says so in the log. System apps are not among the user's.
  if (!stream.write(status("RemovingApplication", 50)) ||
      !stream.write(status("GeneratingApplicationMap", 90)))
    return false;
  std::optional<App> app = catalog.app(*id);
  const std::string *type =
      app ? app->attributes.find_string("ApplicationType") : nullptr;
  if (type && *type == "User" && catalog.uninstall(*id))
    events.post("com.apple.mobile.application_uninstalled");
  else
    events.log("installd", "MobileInstallationUninstall_Server: " + *id +
                               ", not found in user apps, ignoring");
  return stream.write(status("Complete"));
}

} // namespace

void serve_installation_proxy(int fd, AppCatalog &catalog,
                              const InstallPolicy &policy,
                              const InstallEvents &events) {
  PlistStream stream(fd);
  for (;;) {
    auto request = stream.read_request("installation_proxy");
    if (!request)
      return;
    const Value &body = request->value;
    const std::string *command = body.find_string("Command");
    bool ok;
    if (!command)
      ok = stream.write(error("MissingCommand", "No Command given"));
    else if (*command == "Browse")
      ok = browse(stream, catalog, body);
    else if (*command == "Lookup")
      ok = lookup(stream, catalog, body);
    else if (*command == "Install" || *command == "Upgrade")
      ok = install(stream, catalog, policy, body, events);
    else if (*command == "Uninstall")
      ok = uninstall(stream, catalog, policy, body, events);
    else
      ok = stream.write(error("UnknownCommand", "Unknown command " + *command));
    if (!ok)
      return;
  }
}

} // namespace lumafex_vdevice

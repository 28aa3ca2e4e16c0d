// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/app_catalog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "plist_codec.h"

namespace lumafex_vdevice {

namespace {

namespace fs = std::filesystem;
using plist::Value;

// The key of --apps FILE that names an app's container on the host; a
// phone has no such key, so it never goes out.
constexpr char kHostDirectory[] = "HostDirectory";

// A UUID that follows from `seed`, so an app keeps its paths between runs.
std::string stable_uuid(const std::string &seed) {
  uint64_t a = 1469598103934665603ull, b = 1099511628211ull;
  for (unsigned char c : seed) {
    a = (a ^ c) * 1099511628211ull;
    b = (b + c) * 6364136223846793005ull + 1442695040888963407ull;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX",
                static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff),
                static_cast<unsigned>(0x4000 | (a & 0x0fff)),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)),
                static_cast<unsigned long long>(b & 0xffffffffffffull));
  return text;
}

std::string executable_name(const std::string &name) {
  std::string out;
  for (char c : name)
    if (c != ' ')
      out += c;
  return out.empty() ? std::string("App") : out;
}

bool wanted(const Value &attributes, const AppQuery &query) {
  const std::string *type = attributes.find_string("ApplicationType");
  if (!query.type.empty() && query.type != "Any" &&
      (!type || *type != query.type))
    return false;
  if (query.bundle_ids.empty())
    return true;
  const std::string *id = attributes.find_string("CFBundleIdentifier");
  return id && std::find(query.bundle_ids.begin(), query.bundle_ids.end(),
                         *id) != query.bundle_ids.end();
}

Value shown(const Value &attributes, const AppQuery &query) {
  if (!query.attributes)
    return attributes;
  Value out;
  for (const std::string &key : *query.attributes)
    if (const Value *value = attributes.find(key))
      out.set(key, *value);
  return out;
}

std::vector<std::string> strings_of(const Value *array) {
  std::vector<std::string> out;
  if (array && array->is(plist::Type::array))
    for (const Value &item : array->items())
      if (item.is(plist::Type::string))
        out.push_back(item.text());
  return out;
}

} // namespace

std::optional<AppSpec> parse_app_spec(const std::string &text,
                                      std::string *error) {
  AppSpec spec;
  std::istringstream parts(text);
  std::string signing;
  std::getline(parts, spec.bundle_id, ',');
  std::getline(parts, spec.name, ',');
  std::getline(parts, spec.version, ',');
  std::getline(parts, signing);
  if (spec.bundle_id.empty()) {
    *error = "--app expects ID[,NAME[,VERSION[,SIGNING]]], not '" + text + "'";
    return std::nullopt;
  }
  if (signing == "development") {
    spec.signing = AppSigning::development;
  } else if (signing == "enterprise") {
    spec.signing = AppSigning::enterprise;
  } else if (!signing.empty() && signing != "appstore") {
    *error = "--app " + text +
             ": SIGNING is one of appstore, development and enterprise";
    return std::nullopt;
  }
  if (spec.name.empty()) {
    auto dot = spec.bundle_id.rfind('.');
    spec.name = spec.bundle_id.substr(dot == std::string::npos ? 0 : dot + 1);
  }
  if (spec.version.empty())
    spec.version = "1.0";
  return spec;
}

namespace {

const char *signer_identity(AppSigning signing) {
  switch (signing) {
  case AppSigning::development:
    return "Apple Development: Virtual Developer (VD8Z3K2M4Q)";
  case AppSigning::enterprise:
    return "iPhone Distribution: Example Corporation";
  case AppSigning::app_store:
    break;
  }
  return "Apple iPhone OS Application Signing";
}

} // namespace

bool signed_for_development(const plist::Value &attributes) {
  const std::string *signer = attributes.find_string("SignerIdentity");
  if (!signer)
    return false;
  for (const char *prefix : {"Apple Development:", "iPhone Developer:"})
    if (signer->rfind(prefix, 0) == 0)
      return true;
  return false;
}

plist::Value app_attributes(const AppSpec &spec, bool user) {
  std::string executable = executable_name(spec.name);
  std::string bundle_path =
      user ? "/private/var/containers/Bundle/Application/" +
                 stable_uuid("bundle " + spec.bundle_id) + "/" + executable +
                 ".app"
           : "/Applications/" + executable + ".app";
  Value app;
  app.set("ApplicationType", Value::string(user ? "User" : "System"));
  app.set("CFBundleDisplayName", Value::string(spec.name));
  app.set("CFBundleExecutable", Value::string(executable));
  app.set("CFBundleIdentifier", Value::string(spec.bundle_id));
  app.set("CFBundleName", Value::string(spec.name));
  app.set("CFBundlePackageType", Value::string("APPL"));
  app.set("CFBundleShortVersionString", Value::string(spec.version));
  app.set("CFBundleVersion", Value::string(spec.version));
  if (user) {
    std::string container = "/private/var/mobile/Containers/Data/Application/" +
                            stable_uuid("data " + spec.bundle_id);
    app.set("Container", Value::string(container));
    Value environment;
    environment.set("CFFIXED_USER_HOME", Value::string(container));
    environment.set("HOME", Value::string(container));
    environment.set("TMPDIR", Value::string(container + "/tmp"));
    app.set("EnvironmentVariables", std::move(environment));
  }
  app.set("DTPlatformName", Value::string("iphoneos"));
  app.set("MinimumOSVersion", Value::string("12.0"));
  app.set("Path", Value::string(bundle_path));
  if (user)
    app.set("SignerIdentity", Value::string(signer_identity(spec.signing)));
  Value families = Value::array();
  families.push(Value::integer(1));
  app.set("UIDeviceFamily", std::move(families));
  app.set("UIFileSharingEnabled", Value::boolean(user));
  return app;
}

AppQuery query_of(const plist::Value &client_options) {
  AppQuery query;
  if (!client_options.is(plist::Type::dict))
    return query;
  if (const std::string *type = client_options.find_string("ApplicationType"))
    query.type = *type;
  query.bundle_ids = strings_of(client_options.find("BundleIDs"));
  if (const Value *attributes = client_options.find("ReturnAttributes"))
    query.attributes = strings_of(attributes);
  return query;
}

std::vector<plist::Value> AppCatalog::find(const AppQuery &query) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Value> found;
  for (const App &app : apps_)
    if (wanted(app.attributes, query))
      found.push_back(shown(app.attributes, query));
  return found;
}

std::optional<App> AppCatalog::app(const std::string &bundle_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const App &app : apps_) {
    const std::string *id = app.attributes.find_string("CFBundleIdentifier");
    if (id && *id == bundle_id)
      return app;
  }
  return std::nullopt;
}

void AppCatalog::install(App app) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string *id = app.attributes.find_string("CFBundleIdentifier");
  for (App &existing : apps_) {
    const std::string *other =
        existing.attributes.find_string("CFBundleIdentifier");
    if (id && other && *id == *other) {
      existing = std::move(app);
      return;
    }
  }
  apps_.push_back(std::move(app));
}

bool AppCatalog::uninstall(const std::string &bundle_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto end = std::remove_if(apps_.begin(), apps_.end(), [&](const App &app) {
    const std::string *id = app.attributes.find_string("CFBundleIdentifier");
    return id && *id == bundle_id;
  });
  bool removed = end != apps_.end();
  apps_.erase(end, apps_.end());
  return removed;
}

std::optional<fs::path> make_container(const fs::path &scratch,
                                       const std::string &bundle_id,
                                       std::string *error) {
  // The ID becomes a folder name: only what a bundle ID may hold.
  bool plain = !bundle_id.empty() && bundle_id != "." && bundle_id != ".." &&
               std::all_of(bundle_id.begin(), bundle_id.end(), [](char c) {
                 return std::isalnum(static_cast<unsigned char>(c)) ||
                        c == '.' || c == '-' || c == '_';
               });
  if (!plain) {
    *error = "'" + bundle_id + "' is not a bundle ID";
    return std::nullopt;
  }
  fs::path container = scratch / bundle_id;
  std::error_code failed;
  for (const char *folder :
       {"Documents", "Library/Caches", "Library/Preferences", "tmp"})
    fs::create_directories(container / folder, failed);
  if (failed) {
    *error = "cannot make " + container.string() + ": " + failed.message();
    return std::nullopt;
  }
  return container;
}

std::optional<std::vector<App>>
load_apps(const fs::path &file, const fs::path &scratch, std::string *error) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  auto parsed = plist::parse(bytes);
  if (!in.good() && !in.eof()) {
    *error = "--apps " + file.string() + ": cannot read it";
    return std::nullopt;
  }
  if (!parsed || !parsed->value.is(plist::Type::array)) {
    *error = "--apps " + file.string() + ": not a plist array of app dicts";
    return std::nullopt;
  }
  std::vector<App> apps;
  for (const Value &entry : parsed->value.items()) {
    const std::string *id = entry.is(plist::Type::dict)
                                ? entry.find_string("CFBundleIdentifier")
                                : nullptr;
    if (!id || id->empty()) {
      *error = "--apps " + file.string() +
               ": every app needs a CFBundleIdentifier string";
      return std::nullopt;
    }
    App app;
    app.attributes = entry;
    app.attributes.erase(kHostDirectory);
    const std::string *type = entry.find_string("ApplicationType");
    if (!type)
      app.attributes.set("ApplicationType", Value::string("User"));
    if (const std::string *dir = entry.find_string(kHostDirectory)) {
      app.container = file.parent_path() / *dir;
      std::error_code failed;
      if (!fs::is_directory(app.container, failed)) {
        *error = "--apps " + file.string() + ": " + *id + "'s " +
                 kHostDirectory + " " + app.container.string() +
                 " is not a directory";
        return std::nullopt;
      }
    } else if (!type || *type == "User") {
      auto made = make_container(scratch, *id, error);
      if (!made)
        return std::nullopt;
      app.container = *made;
    }
    apps.push_back(std::move(app));
  }
  return apps;
}

std::optional<std::vector<App>> default_apps(const fs::path &scratch,
                                             std::string *error) {
  std::vector<App> apps;
  const AppSpec system[] = {
      {"com.apple.mobilesafari", "Safari", "15.8.3"},
      {"com.apple.Preferences", "Settings", "15.8.3"},
      {"com.apple.mobileslideshow", "Photos", "15.8.3"},
      {"com.apple.MobileSMS", "Messages", "15.8.3"},
  };
  for (const AppSpec &spec : system)
    apps.push_back(App{app_attributes(spec, false), {}});
  const AppSpec user[] = {
      {"com.example.notebook", "Notebook", "2.4.1", AppSigning::app_store},
      {"com.example.sketches", "Sketches", "1.0", AppSigning::development},
  };
  for (const AppSpec &spec : user) {
    auto container = make_container(scratch, spec.bundle_id, error);
    if (!container)
      return std::nullopt;
    Value attributes = app_attributes(spec, true);
    // An app under development keeps its files to itself.
    if (spec.signing == AppSigning::development)
      attributes.set("UIFileSharingEnabled", Value::boolean(false));
    apps.push_back(App{std::move(attributes), *container});
  }
  // Something for a host to find in the first one's Documents.
  std::ofstream welcome(apps[std::size(system)].container / "Documents" /
                        "Welcome.txt");
  welcome << "Notes kept on the virtual device.\n";
  return apps;
}

} // namespace lumafex_vdevice

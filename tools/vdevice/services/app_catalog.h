// SPDX-License-Identifier: LGPL-2.1-or-later
// The apps installed on the devices, which installation_proxy lists and
// house_arrest opens: each an attribute dict as installation_proxy returns
// it (CFBundleIdentifier, ApplicationType, CFBundleDisplayName, versions,
// Path, Container, ...) and, for apps with a data container, the host
// directory that house_arrest serves as that container. The devices of a
// run share one list, as they share their file roots.
#ifndef LUMAFEX_VDEVICE_SERVICES_APP_CATALOG_H
#define LUMAFEX_VDEVICE_SERVICES_APP_CATALOG_H

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plist_value.h"

namespace lumafex_vdevice {

struct App {
  plist::Value attributes;
  std::filesystem::path container; // empty: no data container (system apps)
};

// Who signed an app, which decides what house_arrest vends of it.
enum class AppSigning { app_store, development, enterprise };

// An app of --app ID[,NAME[,VERSION[,SIGNING]]], before it has a container.
struct AppSpec {
  std::string bundle_id;
  std::string name;
  std::string version;
  AppSigning signing = AppSigning::app_store;
};

// "ID[,NAME[,VERSION[,SIGNING]]]" with SIGNING one of appstore (the
// default), development and enterprise; nullopt (and `*error`) for an
// empty ID or another SIGNING.
std::optional<AppSpec> parse_app_spec(const std::string &text,
                                      std::string *error);

// The attributes a phone gives an app: both bundle names, versions, its
// bundle and data container paths (made of UUIDs that follow from the
// bundle ID), environment and signer (SignerIdentity as `spec.signing`
// has it). `user` false makes it a system app without a data
// container.
plist::Value app_attributes(const AppSpec &spec, bool user);

// Whether an app's SignerIdentity is a developer's ("Apple Development:
// ...", or "iPhone Developer: ..." before 2019): only such an app's
// container may be vended.
bool signed_for_development(const plist::Value &attributes);

// Which apps a Browse or Lookup asks for: ApplicationType (User, System;
// Any or absent for both), BundleIDs, and ReturnAttributes (absent: all).
struct AppQuery {
  std::string type;
  std::vector<std::string> bundle_ids;
  std::optional<std::vector<std::string>> attributes;
};
AppQuery query_of(const plist::Value &client_options);

class AppCatalog {
public:
  AppCatalog() = default;
  explicit AppCatalog(std::vector<App> apps) : apps_(std::move(apps)) {}

  // The attributes of the matching apps, in the order they were installed.
  std::vector<plist::Value> find(const AppQuery &query);
  // The app's data container on the host; nullopt for an app not there or
  // one without a container.
  std::optional<App> app(const std::string &bundle_id);

  // Adds the app (replacing one with its ID).
  void install(App app);
  // False when no app has the ID.
  bool uninstall(const std::string &bundle_id);

private:
  std::mutex mutex_;
  std::vector<App> apps_;
};

// The apps of --apps FILE: a plist array of attribute dicts, each with a
// CFBundleIdentifier; "HostDirectory" (not shown to clients) names the
// host directory of its container, relative to the file's own directory.
// Apps of type User without one get one under `scratch`.
std::optional<std::vector<App>> load_apps(const std::filesystem::path &file,
                                          const std::filesystem::path &scratch,
                                          std::string *error);

// A container under `scratch` for `bundle_id`: Documents, Library
// (Caches, Preferences) and tmp, as a phone makes one.
std::optional<std::filesystem::path>
make_container(const std::filesystem::path &scratch,
               const std::string &bundle_id, std::string *error);

// What a phone fresh from the shop has, plus two apps of a user (Notebook
// from the App Store, sharing its documents, with a file in them, and
// Sketches, signed for development), with containers under `scratch`.
std::optional<std::vector<App>>
default_apps(const std::filesystem::path &scratch, std::string *error);

} // namespace lumafex_vdevice

#endif

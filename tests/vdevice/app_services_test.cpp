// SPDX-License-Identifier: LGPL-2.1-or-later
// installation_proxy and house_arrest over socket pairs: Browse's pages,
// the filters of Browse and Lookup, Install and Uninstall refused or done,
// and house_arrest handing the connection to AFC on the app's container.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "plist_codec.h"
#include "service_connection.h"
#include "services/app_catalog.h"
#include "services/house_arrest.h"
#include "services/installation_proxy.h"

namespace lumafex_vdevice {
namespace {

namespace fs = std::filesystem;
using plist::Value;

class ScratchDirectory {
public:
  ScratchDirectory() {
    std::string pattern = fs::temp_directory_path() / "apps-test.XXXXXX";
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path &path() const { return path_; }

private:
  fs::path path_;
};

// A client of `serve`, which runs on a thread of its own.
class Client : public ServiceConnection {
public:
  using ServiceConnection::ServiceConnection;

  // The next message, which must come.
  Value reply() {
    auto message = receive();
    EXPECT_TRUE(message);
    return message ? message->value : Value();
  }
  // Every message up to the one with Status Complete or an Error.
  std::vector<Value> until_done() {
    std::vector<Value> messages;
    for (int i = 0; i < 1000; ++i) {
      messages.push_back(reply());
      const Value &last = messages.back();
      const std::string *status = last.find_string("Status");
      if (last.find("Error") || last.keys().empty() ||
          (status && *status == "Complete"))
        break;
    }
    return messages;
  }
};

Value command(const std::string &name, Value options = Value()) {
  Value body;
  body.set("ClientOptions", std::move(options));
  body.set("Command", Value::string(name));
  return body;
}

InstallEvents quiet_events() {
  InstallEvents events;
  events.post = [](const std::string &) {};
  events.log = [](const std::string &, const std::string &) {};
  return events;
}

std::vector<App> many_apps(int users, int systems) {
  std::vector<App> apps;
  for (int i = 0; i < users + systems; ++i) {
    AppSpec spec{"com.test.app" + std::to_string(i), "App " + std::to_string(i),
                 "1." + std::to_string(i)};
    apps.push_back(App{app_attributes(spec, i < users), {}});
  }
  return apps;
}

TEST(InstallationProxy, BrowseAnswersInPagesThenComplete) {
  AppCatalog catalog(many_apps(45, 3));
  InstallPolicy policy;
  Client client([&](int fd) {
    serve_installation_proxy(fd, catalog, policy, quiet_events());
  });
  Value options;
  options.set("ApplicationType", Value::string("User"));
  client.send(command("Browse", options));
  std::vector<Value> messages = client.until_done();
  ASSERT_EQ(messages.size(), 4u);
  const int64_t amounts[] = {20, 20, 5};
  std::vector<std::string> ids;
  for (int page = 0; page < 3; ++page) {
    const Value &m = messages[page];
    EXPECT_EQ(*m.find_string("Status"), "BrowsingApplications");
    EXPECT_EQ(m.find_integer("CurrentIndex"), page * 20);
    EXPECT_EQ(m.find_integer("CurrentAmount"), amounts[page]);
    EXPECT_EQ(m.find_integer("Total"), 45);
    for (const Value &app : m.find("CurrentList")->items())
      ids.push_back(*app.find_string("CFBundleIdentifier"));
  }
  EXPECT_EQ(*messages[3].find_string("Status"), "Complete");
  ASSERT_EQ(ids.size(), 45u);
  EXPECT_EQ(ids.front(), "com.test.app0");
  EXPECT_EQ(ids.back(), "com.test.app44");

  // System apps only, and only the attributes asked for.
  Value system;
  system.set("ApplicationType", Value::string("System"));
  system.set("ReturnAttributes", strings({"CFBundleIdentifier", "Path"}));
  client.send(command("Browse", system));
  messages = client.until_done();
  ASSERT_EQ(messages.size(), 2u);
  const Value &apps = *messages[0].find("CurrentList");
  ASSERT_EQ(apps.items().size(), 3u);
  EXPECT_EQ(apps.items()[0].keys(),
            (std::vector<std::string>{"CFBundleIdentifier", "Path"}));
}

TEST(InstallationProxy, LookupGivesTheAppsAskedForByID) {
  AppCatalog catalog(many_apps(3, 1));
  InstallPolicy policy;
  Client client([&](int fd) {
    serve_installation_proxy(fd, catalog, policy, quiet_events());
  });
  Value options;
  options.set("BundleIDs",
              strings({"com.test.app1", "com.test.app3", "com.test.none"}));
  client.send(command("Lookup", options));
  Value reply = client.reply();
  EXPECT_EQ(*reply.find_string("Status"), "Complete");
  EXPECT_EQ(reply.find("LookupResult")->keys(),
            (std::vector<std::string>{"com.test.app1", "com.test.app3"}));
  client.send(command("Archive"));
  EXPECT_EQ(*client.reply().find_string("Error"), "UnknownCommand");
}

// Install only when allowed; Uninstall as a stock phone, also of an app
// it does not have, unless restricted.
TEST(InstallationProxy, InstallsWhenAllowedAndUninstallsUnlessRestricted) {
  ScratchDirectory scratch;
  fs::create_directories(scratch.path() / "afc/PublicStaging");
  std::ofstream(scratch.path() / "afc/PublicStaging/new.ipa") << "zip";
  AppCatalog catalog(many_apps(2, 1));
  InstallPolicy policy;
  policy.package_root = scratch.path() / "afc";
  policy.scratch = scratch.path();
  policy.restrict_uninstall = true;
  std::vector<std::string> posted, logged;
  InstallEvents events;
  events.post = [&](const std::string &n) { posted.push_back(n); };
  events.log = [&](const std::string &process, const std::string &line) {
    logged.push_back(process + ": " + line);
  };
  auto serve = [&](int fd) {
    serve_installation_proxy(fd, catalog, policy, events);
  };
  Value install = command("Install");
  install.set("PackagePath", Value::string("PublicStaging/new.ipa"));
  Value options;
  options.set("CFBundleIdentifier", Value::string("com.test.new"));
  install.set("ClientOptions", options);
  auto uninstall = [](const char *id) {
    Value body = command("Uninstall");
    body.set("ApplicationIdentifier", Value::string(id));
    return body;
  };
  {
    Client client(serve);
    client.send(install);
    EXPECT_EQ(*client.reply().find_string("Error"), "InstallProhibited");
    client.send(uninstall("com.test.app0"));
    EXPECT_EQ(*client.reply().find_string("Error"), "UninstallProhibited");
  }
  EXPECT_TRUE(catalog.app("com.test.app0"));
  EXPECT_TRUE(posted.empty());

  policy.allow_install = true;
  policy.restrict_uninstall = false;
  {
    Client client(serve);
    Value missing = install;
    missing.set("PackagePath", Value::string("PublicStaging/none.ipa"));
    client.send(missing);
    EXPECT_TRUE(client.reply().find("Error"));
    client.send(install);
    std::vector<Value> progress = client.until_done();
    EXPECT_EQ(*progress.back().find_string("Status"), "Complete");
    EXPECT_GT(progress.size(), 2u);
    auto installed = catalog.app("com.test.new");
    ASSERT_TRUE(installed);
    EXPECT_TRUE(fs::is_directory(installed->container / "Documents"));
    for (const char *id : {"com.test.app0", "com.test.none", "com.test.app2"}) {
      client.send(uninstall(id));
      EXPECT_EQ(*client.until_done().back().find_string("Status"), "Complete")
          << id;
    }
    EXPECT_FALSE(catalog.app("com.test.app0"));
    EXPECT_TRUE(catalog.app("com.test.app2")) << "a system app went";
  }
  // (Read once the connection's thread has ended.)
  EXPECT_EQ(posted, (std::vector<std::string>{
                        "com.apple.mobile.application_installed",
                        "com.apple.mobile.application_uninstalled"}));
  EXPECT_EQ(logged,
            (std::vector<std::string>{
                "installd: MobileInstallationUninstall_Server: com.test.none, "
                "not found in user apps, ignoring",
                "installd: MobileInstallationUninstall_Server: com.test.app2, "
                "not found in user apps, ignoring"}));
}

// A phone vends a container only to its developer, and documents only of
// an app that shares them: by the signer in the app list.
TEST(HouseArrest, VendsAsTheSignerAndFileSharingAllow) {
  ScratchDirectory scratch;
  std::string error;
  auto container = make_container(scratch.path(), "com.test.shared", &error);
  ASSERT_TRUE(container) << error;
  AppSpec store{"com.test.store", "Store", "1", AppSigning::app_store};
  AppSpec developed{"com.test.dev", "Dev", "1", AppSigning::development};
  AppSpec enterprise{"com.test.corp", "Corp", "1", AppSigning::enterprise};
  Value hidden = app_attributes(developed, true);
  hidden.set("CFBundleIdentifier", Value::string("com.test.private"));
  hidden.set("UIFileSharingEnabled", Value::boolean(false));
  Value older = app_attributes(store, true);
  older.set("CFBundleIdentifier", Value::string("com.test.older"));
  older.set("SignerIdentity", Value::string("iPhone Developer: A (B)"));
  AppCatalog catalog({App{app_attributes(store, true), *container},
                      App{app_attributes(developed, true), *container},
                      App{app_attributes(enterprise, true), *container},
                      App{hidden, *container}, App{older, *container},
                      App{app_attributes({"com.test.sys", "Sys", "1"}, false),
                          {}}});

  struct Case {
    const char *command;
    const char *id;
    const char *error; // "" when it vends
  } cases[] = {
      {"VendContainer", "com.test.store", "InstallationLookupFailed"},
      {"VendDocuments", "com.test.store", ""},
      {"VendContainer", "com.test.dev", ""},
      {"VendDocuments", "com.test.dev", ""},
      {"VendContainer", "com.test.corp", "InstallationLookupFailed"},
      {"VendContainer", "com.test.private", ""},
      {"VendDocuments", "com.test.private", "InstallationLookupFailed"},
      {"VendContainer", "com.test.older", ""},
      {"VendContainer", "com.test.none", "ApplicationLookupFailed"},
      {"VendContainer", "com.test.sys", "ApplicationLookupFailed"},
      {"Frobnicate", "com.test.store", "UnknownCommand"},
  };
  for (const Case &c : cases) {
    std::optional<fs::path> served;
    {
      Client client([&](int fd) {
        serve_house_arrest(fd, catalog,
                           [&](const fs::path &root) { served = root; });
      });
      Value request;
      request.set("Command", Value::string(c.command));
      request.set("Identifier", Value::string(c.id));
      client.send(request);
      Value reply = client.reply();
      const std::string *got = reply.find_string("Error");
      EXPECT_EQ(got ? *got : "", c.error) << c.command << " " << c.id;
      if (!*c.error) {
        EXPECT_EQ(*reply.find_string("Status"), "Complete");
      }
    }
    EXPECT_EQ(served.has_value(), !*c.error) << c.command << " " << c.id;
    if (served) {
      // Documents serve only the Documents folder.
      EXPECT_EQ(*served, std::string(c.command) == "VendContainer"
                             ? *container
                             : *container / "Documents")
          << c.command << " " << c.id;
    }
  }
}

TEST(AppCatalog, AppsFromAFileAndFromTheCommandLine) {
  ScratchDirectory scratch;
  fs::create_directories(scratch.path() / "mine");
  std::ofstream(scratch.path() / "apps.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
         "<dict><key>CFBundleIdentifier</key><string>a.b</string>"
         "<key>HostDirectory</key><string>mine</string></dict>"
         "<dict><key>CFBundleIdentifier</key><string>a.c</string>"
         "<key>ApplicationType</key><string>System</string></dict>"
         "</array></plist>";
  std::string error;
  auto apps =
      load_apps(scratch.path() / "apps.plist", scratch.path() / "made", &error);
  ASSERT_TRUE(apps) << error;
  ASSERT_EQ(apps->size(), 2u);
  EXPECT_EQ((*apps)[0].container, scratch.path() / "mine");
  EXPECT_FALSE((*apps)[0].attributes.find("HostDirectory"));
  EXPECT_EQ(*(*apps)[0].attributes.find_string("ApplicationType"), "User");
  EXPECT_TRUE((*apps)[1].container.empty());

  for (const char *bad :
       {"<plist><dict/></plist>",
        "<plist><array><dict><key>X</key><string>y</string></dict></array>"
        "</plist>",
        "<plist><array><dict><key>CFBundleIdentifier</key><string>a.d</string>"
        "<key>HostDirectory</key><string>missing</string></dict></array>"
        "</plist>"}) {
    std::ofstream(scratch.path() / "bad.plist") << bad;
    EXPECT_FALSE(
        load_apps(scratch.path() / "bad.plist", scratch.path(), &error))
        << bad;
  }

  auto spec = parse_app_spec("com.x.Tool,My Tool,2.0", &error);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->name, "My Tool");
  EXPECT_EQ(parse_app_spec("com.x.tool", &error)->name, "tool");
  EXPECT_FALSE(parse_app_spec(",Name", &error));
  EXPECT_EQ(spec->version, "2.0");
  EXPECT_EQ(spec->signing, AppSigning::app_store);
  EXPECT_EQ(parse_app_spec("com.x.dev,Dev,1,development", &error)->signing,
            AppSigning::development);
  EXPECT_TRUE(signed_for_development(app_attributes(
      *parse_app_spec("com.x.dev,Dev,1,development", &error), true)));
  EXPECT_FALSE(parse_app_spec("com.x.dev,Dev,1,sideloaded", &error));
  // A bundle ID becomes a folder name only if it is one.
  EXPECT_FALSE(make_container(scratch.path(), "../escape", &error));
  EXPECT_FALSE(make_container(scratch.path(), "..", &error));
}

} // namespace
} // namespace lumafex_vdevice

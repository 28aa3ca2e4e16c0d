// SPDX-License-Identifier: LGPL-2.1-or-later
// name, battery, restart, shutdown, syslog and apps: the device's services
// beyond its files.
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands.h"
#include "device_info.h"
#include "device_values.h"
#include "interrupts.h"
#include "json_output.h"
#include "lock_words.h"
#include "result_text.h"
#include "tool_extras.h"
#include "tool_failure.h"

namespace lumafex_tool {
namespace {

namespace extras = lumafex::tool_extras;

// How long the log is waited on before Ctrl-C is looked at again.
constexpr unsigned kLogPollMs = 200;
// A log line longer than this is cut there: a phone's are a few hundred
// bytes, and a device that never ends one must not fill the memory.
constexpr size_t kMostLogLine = 64u << 10;

// Throws, in words, unless the device came up and `what` was done.
void require_done(void *device, const extras::ServiceResult &result,
                  const std::string &what) {
  if (!result.paired)
    throw ToolFailure("cannot " + what +
                      ": this computer is not paired with the device "
                      "(lumafex pair, or connect, asks it to trust this "
                      "computer)");
  if (result.bring_up != 0 && result.bring_up != -3)
    throw ToolFailure("cannot " + what + ": " +
                      describe_result(LibraryCall::IOSConnect,
                                      result.bring_up));
  if (static_cast<uint32_t>(result.status) == kStatusPasswordProtected)
    throw ToolFailure("cannot " + what + ": " + locked_device_words(device));
  if (result.status != 0)
    throw ToolFailure("cannot " + what + ": " + status_text(result.status));
}

long long integer_member(const DeviceValue &entry, const char *key) {
  const DeviceValue *value = member_of(entry, key);
  return value != nullptr && value->kind == DeviceValue::Kind::integer
             ? value->integer
             : -1;
}

std::string text_member(const DeviceValue &entry, const char *key) {
  const DeviceValue *value = member_of(entry, key);
  return value != nullptr && value->kind == DeviceValue::Kind::string
             ? value->text
             : std::string();
}

// The process a syslog line comes from: "Jan  2 15:04:05 iPhone
// SpringBoard(FrontBoard)[58] <Notice>: ..." gives "SpringBoard".
std::string process_of(const std::string &line) {
  size_t at = 0;
  for (int field = 0; field < 4; ++field) {
    at = line.find_first_not_of(' ', at);
    at = at == std::string::npos ? at : line.find(' ', at);
    if (at == std::string::npos)
      return "";
  }
  at = line.find_first_not_of(' ', at);
  if (at == std::string::npos)
    return "";
  size_t end = line.find_first_of("[(: ", at);
  return line.substr(at, end == std::string::npos ? end : end - at);
}

} // namespace

int run_name(ToolSession &session) {
  const Arguments &arguments = session.arguments();
  void *device = session.device().device;
  if (!arguments.name.empty()) {
    require_done(device, extras::set_device_name(device, arguments.name),
                 "rename the device");
  }
  std::optional<std::string> name = read_device_value(device, "DeviceName");
  if (!name)
    throw ToolFailure("the device did not tell its name");
  if (arguments.json)
    print_json(session.out(), Json{{"name", *name}});
  else if (arguments.name.empty())
    fprintf(session.out(), "%s\n", name->c_str());
  else
    session.report("the device is named " + *name + " now");
  return kExitSuccess;
}

int run_battery(ToolSession &session) {
  void *device = session.device().device;
  DeviceValue entry;
  require_done(device,
               extras::io_registry_entry(device, "IOPMPowerSource", &entry),
               "read the battery's figures");
  long long cycles = integer_member(entry, "CycleCount");
  long long design = integer_member(entry, "DesignCapacity");
  // What the battery holds now when full, as the peers read it.
  long long full = integer_member(entry, "NominalChargeCapacity");
  if (full < 0)
    full = integer_member(entry, "AppleRawMaxCapacity");
  if (cycles < 0 && design < 0 && full < 0)
    throw ToolFailure("the device's IORegistry has no battery figures");
  long long health = design > 0 && full >= 0 ? full * 100 / design : -1;
  auto or_null = [](long long value) {
    return value < 0 ? Json(nullptr) : Json(value);
  };
  if (session.arguments().json) {
    print_json(session.out(), Json{{"cycle_count", or_null(cycles)},
                                   {"design_capacity_mah", or_null(design)},
                                   {"full_charge_capacity_mah", or_null(full)},
                                   {"health_percent", or_null(health)}});
    return kExitSuccess;
  }
  auto shown = [](long long value, const char *unit) {
    return value < 0 ? std::string("(unknown)")
                     : std::to_string(value) + unit;
  };
  FILE *out = session.out();
  fprintf(out, "CycleCount: %s\n", shown(cycles, "").c_str());
  fprintf(out, "DesignCapacity: %s\n", shown(design, " mAh").c_str());
  fprintf(out, "FullChargeCapacity: %s\n", shown(full, " mAh").c_str());
  fprintf(out, "Health: %s\n", shown(health, "% of the design capacity").c_str());
  return kExitSuccess;
}

namespace {

int power_off(ToolSession &session, bool restart) {
  void *device = session.device().device;
  require_done(device, extras::power_off_device(device, restart),
               restart ? "restart the device" : "shut the device down");
  session.report(std::string("the device is ") +
                 (restart ? "restarting" : "shutting down") +
                 " (it detaches now)");
  return kExitSuccess;
}

} // namespace

int run_restart(ToolSession &session) { return power_off(session, true); }

int run_shutdown(ToolSession &session) { return power_off(session, false); }

int run_syslog(ToolSession &session) {
  const Arguments &arguments = session.arguments();
  void *device = session.device().device;
  std::unique_ptr<extras::LogStream> log;
  require_done(device, extras::LogStream::open(device, &log),
               "read the device's log");
  catch_interrupts("");
  FILE *out = session.out();
  std::string pending;
  auto show = [&](std::string line) {
    line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
    if (line.empty())
      return;
    if (!arguments.process.empty() && process_of(line) != arguments.process)
      return;
    if (!arguments.match.empty() && line.find(arguments.match) == std::string::npos)
      return;
    fprintf(out, "%s\n", line.c_str());
    fflush(out);
  };
  while (!interrupted()) {
    int32_t status = log->read(&pending, kLogPollMs);
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos;
         start = end + 1)
      show(pending.substr(start, end - start));
    pending.erase(0, start);
    if (pending.size() > kMostLogLine) {
      show(pending);
      pending.clear();
    }
    if (status != 0) {
      show(pending);
      throw ToolFailure("the device's log ended (the device closed it, "
                        "restarted or was unplugged)");
    }
  }
  show(pending);
  return kExitSuccess;
}

int run_apps(ToolSession &session) {
  const Arguments &arguments = session.arguments();
  void *device = session.device().device;
  std::vector<DeviceValue> apps;
  require_done(device, extras::installed_apps(device, arguments.app_type, &apps),
               "list the installed apps");
  struct App {
    std::string id, name, version, type;
  };
  std::vector<App> listed;
  for (const DeviceValue &app : apps) {
    std::string version = text_member(app, "CFBundleShortVersionString");
    if (version.empty())
      version = text_member(app, "CFBundleVersion");
    listed.push_back({text_member(app, "CFBundleIdentifier"),
                      text_member(app, "CFBundleDisplayName"), version,
                      text_member(app, "ApplicationType")});
  }
  std::sort(listed.begin(), listed.end(),
            [](const App &a, const App &b) { return a.id < b.id; });
  FILE *out = session.out();
  if (arguments.json) {
    Json array = Json::array();
    for (const App &app : listed)
      array.push_back({{"identifier", app.id},
                       {"name", app.name},
                       {"version", app.version},
                       {"type", app.type}});
    print_json(out, array);
    return kExitSuccess;
  }
  size_t id_width = 10, name_width = 4;
  for (const App &app : listed) {
    id_width = std::max(id_width, app.id.size());
    name_width = std::max(name_width, app.name.size());
  }
  fprintf(out, "%-*s  %-*s  %s\n", static_cast<int>(id_width), "IDENTIFIER",
          static_cast<int>(name_width), "NAME", "VERSION");
  for (const App &app : listed)
    fprintf(out, "%-*s  %-*s  %s\n", static_cast<int>(id_width),
            app.id.c_str(), static_cast<int>(name_width), app.name.c_str(),
            app.version.empty() ? "-" : app.version.c_str());
  return kExitSuccess;
}

} // namespace lumafex_tool

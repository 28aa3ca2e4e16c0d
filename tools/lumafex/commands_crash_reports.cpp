// SPDX-License-Identifier: LGPL-2.1-or-later
// crash ls and crash rm: the crash reports one by one, through the
// crash-report service's listing (tool_extras.h).
#include <fnmatch.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Lumafex.h"
#include "commands.h"
#include "device_listing.h"
#include "file_info_text.h"
#include "interrupts.h"
#include "json_output.h"
#include "manager_handle.h"
#include "result_text.h"
#include "tool_failure.h"
#include "units.h"

namespace lumafex_tool {
namespace {

// A report matches a pattern with a "/" by its whole path, any other by its
// name, as find -path and find -name do.
bool matches(const std::string &pattern, const DeviceEntry &entry) {
  if (pattern.empty())
    return true;
  const std::string &subject =
      pattern.find('/') != std::string::npos ? entry.path : entry.name;
  return fnmatch(pattern.c_str(), subject.c_str(), 0) == 0;
}

// The reports of the tree that match, in path order; throws ToolFailure
// naming a name that is not one plain name, which is never followed.
std::vector<DeviceEntry> matching_reports(void *connection,
                                          const std::string &pattern,
                                          std::optional<long long> since_ns) {
  std::vector<DeviceEntry> reports;
  walk_device_tree(connection, "/",
                   [&](const std::string &directory,
                       const std::vector<DeviceEntry> &entries) {
                     for (const DeviceEntry &entry : entries) {
                       if (!entry.plain_name)
                         throw ToolFailure("the device listed " +
                                           shown_name(entry.name) + " in " +
                                           shown_name(directory) +
                                           ", which is not one plain name");
                       if (entry.info_status != 0 || entry.is_directory())
                         continue;
                       if (since_ns && (!entry.modified_ns ||
                                        *entry.modified_ns < *since_ns))
                         continue;
                       if (matches(pattern, entry))
                         reports.push_back(entry);
                     }
                   });
  return reports;
}

std::string local_time_text(std::optional<long long> nanoseconds) {
  if (!nanoseconds)
    return "-               ";
  time_t seconds = static_cast<time_t>(*nanoseconds / 1000000000LL);
  struct tm parts {};
  char text[32];
  if (localtime_r(&seconds, &parts) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts) == 0)
    return "-               ";
  return text;
}

Json report_json(const DeviceEntry &entry) {
  Json object = {{"path", entry.path}, {"name", entry.name}};
  object["size"] = entry.size >= 0 ? Json(entry.size) : Json(nullptr);
  add_modified(object, entry.modified_ns);
  return object;
}

// --since: an age or a moment, as nanoseconds since the epoch; nothing
// without one.
std::optional<long long> since_nanoseconds(const std::string &text) {
  if (text.empty())
    return std::nullopt;
  // An age: 30m, 12h, 7d, 2w (or plain seconds: 90s).
  char unit = text.back();
  std::string digits = text.substr(0, text.size() - 1);
  long long seconds_per_unit = unit == 's'   ? 1
                               : unit == 'm' ? 60
                               : unit == 'h' ? 3600
                               : unit == 'd' ? 86400
                               : unit == 'w' ? 604800
                                             : 0;
  if (seconds_per_unit != 0 && !digits.empty() &&
      digits.find_first_not_of("0123456789") == std::string::npos &&
      digits.size() < 9) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    long long now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    return now_ns - std::stoll(digits) * seconds_per_unit * 1000000000LL;
  }
  // A day or a moment in UTC: 2026-12-01 or 2026-12-01T12:00:00Z.
  struct tm parts {};
  const char *end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  if (end == nullptr || *end != '\0') {
    parts = tm{};
    end = strptime(text.c_str(), "%Y-%m-%d", &parts);
  }
  if (end == nullptr || *end != '\0')
    throw UsageFailure("--since: \"" + text +
                       "\" is neither an age (30m, 12h, 7d, 2w) nor a date "
                       "(2026-12-01 or 2026-12-01T12:00:00Z, in UTC)");
  return static_cast<long long>(timegm(&parts)) * 1000000000LL;
}

} // namespace

int run_crash_ls(ToolSession &session) {
  const Arguments &arguments = session.arguments();
  std::optional<long long> since = since_nanoseconds(arguments.since);
  ManagerHandle reports = ManagerHandle::crash_reports(session.device().device);
  std::vector<DeviceEntry> found =
      matching_reports(reports.get(), arguments.pattern, since);
  FILE *out = session.out();
  if (arguments.json) {
    Json array = Json::array();
    for (const DeviceEntry &entry : found)
      array.push_back(report_json(entry));
    print_json(out, array);
    return kExitSuccess;
  }
  for (const DeviceEntry &entry : found)
    fprintf(out, "%s  %10s  %s\n", local_time_text(entry.modified_ns).c_str(),
            entry.size >= 0 ? format_bytes(entry.size).c_str() : "?",
            shown_name(entry.path).c_str());
  if (found.empty())
    fprintf(stderr, "lumafex crash ls: no crash reports%s\n",
            arguments.pattern.empty() && !since ? "" : " match");
  return kExitSuccess;
}

int run_crash_rm(ToolSession &session) {
  const Arguments &arguments = session.arguments();
  std::optional<long long> since = since_nanoseconds(arguments.since);
  if (arguments.pattern.empty())
    throw UsageFailure("a PATTERN is needed (\"*\" for every report)");
  ManagerHandle reports = ManagerHandle::crash_reports(session.device().device);
  std::vector<DeviceEntry> found =
      matching_reports(reports.get(), arguments.pattern, since);
  catch_interrupts("stopping after the current report");
  Json removed = Json::array();
  long long count = 0;
  for (const DeviceEntry &entry : found) {
    if (interrupted())
      throw ToolFailure(
          "interrupted after removing " + group_digits(count) + " of " +
          group_digits(static_cast<long long>(found.size())) + " reports");
    int status = AFCDeleteFile(reports.get(), entry.path.c_str());
    if (status != 0)
      throw ToolFailure(shown_name(entry.path) + ": " +
                        describe_result(LibraryCall::AFCDeleteFile, status) +
                        " (" + group_digits(count) + " of " +
                        group_digits(static_cast<long long>(found.size())) +
                        " reports were removed before)");
    removed.push_back(entry.path);
    ++count;
  }
  if (arguments.json) {
    print_json(session.out(), Json{{"removed", removed}});
    return kExitSuccess;
  }
  if (found.empty())
    fprintf(stderr, "lumafex crash rm: no crash reports match\n");
  else
    session.report("removed " + group_digits(count) +
                   (count == 1 ? " crash report" : " crash reports"));
  return kExitSuccess;
}

} // namespace lumafex_tool

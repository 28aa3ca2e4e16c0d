// SPDX-License-Identifier: LGPL-2.1-or-later
// ls, mv and df: what the device's file service offers beyond the library's
// interface (tool_extras.h).
#include <time.h>

#include <string>
#include <vector>

#include "commands.h"
#include "device_listing.h"
#include "file_info_text.h"
#include "json_output.h"
#include "manager_handle.h"
#include "result_text.h"
#include "tool_extras.h"
#include "tool_failure.h"
#include "units.h"

namespace lumafex_tool {
namespace {

namespace extras = lumafex::tool_extras;

char type_letter(const DeviceEntry &entry) {
  if (!entry.plain_name || entry.info_status != 0)
    return '?';
  struct Letter {
    const char *ifmt;
    char letter;
  };
  static const Letter kLetters[] = {
      {"S_IFDIR", 'd'}, {"S_IFREG", '-'}, {"S_IFLNK", 'l'},  {"S_IFCHR", 'c'},
      {"S_IFBLK", 'b'}, {"S_IFIFO", 'p'}, {"S_IFSOCK", 's'},
  };
  for (const Letter &known : kLetters)
    if (entry.ifmt == known.ifmt)
      return known.letter;
  return '?';
}

constexpr char kNoTime[] = "-                ";

// "2026-12-23 17:35Z": in UTC, as stat and the JSON give it, so that the
// times of a phone and of its copies compare wherever they are read.
std::string utc_minute(std::optional<long long> nanoseconds) {
  if (!nanoseconds)
    return kNoTime;
  time_t seconds = static_cast<time_t>(*nanoseconds / 1000000000LL);
  struct tm parts {};
  char text[32];
  if (gmtime_r(&seconds, &parts) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%d %H:%MZ", &parts) == 0)
    return kNoTime;
  return text;
}

struct ListingOptions {
  bool long_format = false;
  bool classify = false;
  bool human_sizes = false;
};

std::string entry_line(const DeviceEntry &entry, const ListingOptions &options,
                       const std::string &name) {
  std::string shown = shown_name(name);
  if (options.classify && entry.is_directory())
    shown += "/";
  if (!options.long_format)
    return shown;
  char head[80];
  std::string links = entry.links ? std::to_string(*entry.links) : "?";
  std::string size = entry.size < 0        ? "?"
                     : options.human_sizes ? format_bytes(entry.size)
                                           : std::to_string(entry.size);
  snprintf(head, sizeof head, "%c %3s %12s  %s  ", type_letter(entry),
           links.c_str(), size.c_str(), utc_minute(entry.modified_ns).c_str());
  std::string line = head + shown;
  if (!entry.link_target.empty())
    line += " -> " + shown_name(entry.link_target);
  return line;
}

Json entry_json(const DeviceEntry &entry) {
  Json object = {{"name", entry.name}};
  if (!entry.plain_name) {
    object["path"] = nullptr;
    object["plain_name"] = false;
    return object;
  }
  object["path"] = entry.path;
  if (entry.info_status != 0) {
    object["type"] = nullptr;
    object["error"] = status_text(entry.info_status);
    return object;
  }
  object["type"] = type_words(entry.ifmt);
  object["ifmt"] = entry.ifmt;
  object["size"] = entry.size >= 0 ? Json(entry.size) : Json(nullptr);
  object["links"] = entry.links ? Json(*entry.links) : Json(nullptr);
  add_modified(object, entry.modified_ns);
  object["link_target"] =
      entry.link_target.empty() ? Json(nullptr) : Json(entry.link_target);
  return object;
}

// What ls met that it could not show as asked: names that are not plain
// names, which it never follows.
struct Oddities {
  std::vector<std::string> hostile; // "DIR: NAME"
};

void note_hostile(Oddities &oddities, const std::string &directory,
                  const std::vector<DeviceEntry> &entries) {
  for (const DeviceEntry &entry : entries)
    if (!entry.plain_name)
      oddities.hostile.push_back(directory + ": " + shown_name(entry.name));
}

// Lists one path: a directory's entries (its whole tree with -R), or the
// entry itself for anything else.
void list_path(ToolSession &session, void *connection, const std::string &path,
               const ListingOptions &options, bool headers, Json &json,
               Oddities &oddities, bool &first_section) {
  FILE *out = session.out();
  bool as_json = session.arguments().json;
  DeviceEntry top = examine_device_path(connection, trimmed_device_path(path));
  if (top.info_status != 0)
    throw ToolFailure(path + ": " + status_text(top.info_status));
  if (!top.is_directory()) {
    if (as_json)
      json.push_back(entry_json(top));
    else
      fprintf(out, "%s\n", entry_line(top, options, path).c_str());
    return;
  }
  auto section = [&](const std::string &directory,
                     const std::vector<DeviceEntry> &entries) {
    note_hostile(oddities, directory, entries);
    if (as_json) {
      for (const DeviceEntry &entry : entries)
        json.push_back(entry_json(entry));
      return;
    }
    if (headers) {
      fprintf(out, "%s%s:\n", first_section ? "" : "\n",
              shown_name(directory).c_str());
      first_section = false;
    }
    for (const DeviceEntry &entry : entries)
      fprintf(out, "%s\n", entry_line(entry, options, entry.name).c_str());
  };
  if (session.arguments().recursive) {
    walk_device_tree(connection, top.path, section);
  } else {
    bool examine = options.long_format || options.classify || as_json;
    section(top.path, read_device_directory(connection, top.path, examine));
  }
}

long long figure(const extras::TextPairs &pairs, const char *key) {
  for (const auto &[name, value] : pairs)
    if (name == key) {
      char *end = nullptr;
      long long number = strtoll(value.c_str(), &end, 10);
      if (!value.empty() && *end == '\0' && number >= 0)
        return number;
    }
  return -1;
}

std::string text_of(const extras::TextPairs &pairs, const char *key) {
  for (const auto &[name, value] : pairs)
    if (name == key)
      return value;
  return "";
}

} // namespace

int run_ls(ToolSession &session) {
  const Arguments &arguments = session.arguments();
  ListingOptions options;
  options.long_format = arguments.long_format;
  options.classify = arguments.classify;
  options.human_sizes = arguments.human_sizes;
  ManagerHandle files = ManagerHandle::files(session.device().device);
  std::vector<std::string> paths = arguments.paths;
  if (paths.empty())
    paths.push_back("/");
  bool headers = arguments.recursive || paths.size() > 1;
  Json json = Json::array();
  Oddities oddities;
  bool first_section = true;
  bool failed = false;
  for (const std::string &path : paths) {
    try {
      list_path(session, files.get(), path, options, headers, json, oddities,
                first_section);
    } catch (const ToolFailure &failure) {
      fflush(session.out());
      fprintf(stderr, "lumafex ls: %s\n", failure.what());
      failed = true;
    }
  }
  if (arguments.json)
    print_json(session.out(), json);
  if (!oddities.hostile.empty()) {
    fflush(session.out());
    std::string names;
    for (const std::string &name : oddities.hostile)
      names += (names.empty() ? "" : ", ") + name;
    fprintf(stderr,
            "lumafex ls: the device listed %zu %s that %s not a plain name "
            "(shown, never followed): %s\n",
            oddities.hostile.size(),
            oddities.hostile.size() == 1 ? "entry" : "entries",
            oddities.hostile.size() == 1 ? "is" : "are", names.c_str());
    failed = true;
  }
  return failed ? kExitFailure : kExitSuccess;
}

int run_mv(ToolSession &session) {
  const std::string &source = session.arguments().source;
  std::string destination = session.arguments().destination;
  if (trimmed_device_path(source) == "/")
    throw ToolFailure("refusing to move the device's root");
  ManagerHandle files = ManagerHandle::files(session.device().device);
  DeviceEntry from =
      examine_device_path(files.get(), trimmed_device_path(source));
  if (from.info_status != 0)
    throw ToolFailure(source + ": " + status_text(from.info_status));
  // Into a directory that is there, under the source's name, as mv does.
  DeviceEntry to =
      examine_device_path(files.get(), trimmed_device_path(destination));
  if (to.info_status == 0 && to.is_directory()) {
    destination = join_device_path(trimmed_device_path(destination), from.name);
    to = examine_device_path(files.get(), destination);
  }
  std::string target = trimmed_device_path(destination);
  if (target == from.path)
    throw ToolFailure(source + " and " + destination + " are the same path");
  if (from.is_directory() &&
      target.compare(0, from.path.size() + 1, from.path + "/") == 0)
    throw ToolFailure("cannot move " + source + " into itself (" + target +
                      ")");
  if (to.info_status == 0 && to.is_directory())
    throw ToolFailure(target + " is a directory on the device already");
  int status = extras::rename_path(files.get(), from.path, target);
  if (status != 0)
    throw ToolFailure(source + " -> " + target +
                      ": the device's rename "
                      "failed: " +
                      status_text(status));
  session.report(source + " -> " + target);
  return kExitSuccess;
}

int run_df(ToolSession &session) {
  ManagerHandle files = ManagerHandle::files(session.device().device);
  extras::TextPairs pairs;
  int status = extras::file_system_information(files.get(), &pairs);
  if (status != 0)
    throw ToolFailure("the device gave no file system figures: " +
                      status_text(status));
  long long total = figure(pairs, "FSTotalBytes");
  long long free_bytes = figure(pairs, "FSFreeBytes");
  long long block = figure(pairs, "FSBlockSize");
  if (total < 0 || free_bytes < 0)
    throw ToolFailure("the device's file system figures lack the total or "
                      "the free bytes");
  long long used = total >= free_bytes ? total - free_bytes : 0;
  FILE *out = session.out();
  if (session.arguments().json) {
    std::string model = text_of(pairs, "Model");
    Json object = {
        {"model", model.empty() ? Json(nullptr) : Json(model)},
        {"total_bytes", total},
        {"used_bytes", used},
        {"free_bytes", free_bytes},
        {"block_size", block >= 0 ? Json(block) : Json(nullptr)},
    };
    print_json(out, object);
    return kExitSuccess;
  }
  int percent =
      total > 0 ? static_cast<int>((used * 100 + total - 1) / total) : 0;
  fprintf(out, "total: %s (%s bytes)\n", format_bytes(total).c_str(),
          group_digits(total).c_str());
  fprintf(out, "used:  %s (%s bytes, %d%%)\n", format_bytes(used).c_str(),
          group_digits(used).c_str(), percent);
  fprintf(out, "free:  %s (%s bytes)\n", format_bytes(free_bytes).c_str(),
          group_digits(free_bytes).c_str());
  return kExitSuccess;
}

} // namespace lumafex_tool

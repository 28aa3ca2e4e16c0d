// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_listing.h"

#include <algorithm>

#include "result_text.h"
#include "tool_extras.h"
#include "tool_failure.h"
#include "whole_number.h"

namespace lumafex_tool {
namespace {

namespace extras = lumafex::tool_extras;

// The length of the UTF-8 sequence at `at`, or 0 when it is not one.
size_t utf8_length(const std::string &text, size_t at) {
  unsigned char first = static_cast<unsigned char>(text[at]);
  size_t length = first < 0x80         ? 1
                  : (first >> 5) == 6  ? 2
                  : (first >> 4) == 14 ? 3
                  : (first >> 3) == 30 ? 4
                                       : 0;
  if (length == 0 || at + length > text.size())
    return 0;
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[at + i]) >> 6) != 2)
      return 0;
  return length;
}

} // namespace

bool is_plain_name(const std::string &name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos;
}

std::string join_device_path(const std::string &directory,
                             const std::string &name) {
  if (!directory.empty() && directory.back() == '/')
    return directory + name;
  return directory + "/" + name;
}

std::string trimmed_device_path(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

namespace {

// What the pairs of an entry's information say of it.
void describe_entry(DeviceEntry &entry, const extras::TextPairs &pairs) {
  for (const auto &[key, value] : pairs) {
    if (key == "st_ifmt")
      entry.ifmt = value;
    else if (key == "st_size")
      entry.size = whole_number(value).value_or(-1);
    else if (key == "st_nlink")
      entry.links = whole_number(value);
    else if (key == "st_mtime")
      entry.modified_ns = whole_number(value);
    else if (key == "LinkTarget")
      entry.link_target = value;
  }
}

} // namespace

DeviceEntry examine_device_path(void *connection, const std::string &path) {
  DeviceEntry entry;
  entry.path = path;
  size_t slash = path.rfind('/');
  entry.name = slash == std::string::npos ? path : path.substr(slash + 1);
  extras::TextPairs pairs;
  entry.info_status = extras::file_information(connection, path, &pairs);
  describe_entry(entry, pairs);
  return entry;
}

std::vector<std::string> list_device_names(void *connection,
                                           const std::string &directory) {
  std::vector<std::string> names;
  int status = extras::list_directory(connection, directory, &names);
  if (status != 0)
    throw ToolFailure(shown_name(directory) +
                      ": cannot list it: " + status_text(status));
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<DeviceEntry> read_device_directory(void *connection,
                                               const std::string &directory,
                                               bool examine) {
  std::vector<DeviceEntry> entries;
  std::vector<std::string> examined; // the paths of the plain names
  for (const std::string &name : list_device_names(connection, directory)) {
    DeviceEntry entry;
    entry.name = name;
    if (!is_plain_name(name)) {
      entry.plain_name = false;
    } else {
      entry.path = join_device_path(directory, name);
      examined.push_back(entry.path);
    }
    entries.push_back(std::move(entry));
  }
  if (!examine)
    return entries;
  // Asked all at once, answered in order.
  std::vector<extras::InformationRead> read =
      extras::file_informations(connection, examined);
  size_t next = 0;
  for (DeviceEntry &entry : entries) {
    if (!entry.plain_name)
      continue;
    entry.info_status = read[next].status;
    describe_entry(entry, read[next].pairs);
    ++next;
  }
  return entries;
}

void walk_device_tree(
    void *connection, const std::string &root,
    const std::function<void(const std::string &directory,
                             const std::vector<DeviceEntry> &entries)> &visit) {
  std::vector<std::string> pending{trimmed_device_path(root)};
  while (!pending.empty()) {
    std::string directory = std::move(pending.back());
    pending.pop_back();
    std::vector<DeviceEntry> entries =
        read_device_directory(connection, directory, true);
    visit(directory, entries);
    // Last first, so that the first subdirectory is walked next.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (it->plain_name && it->info_status == 0 && it->is_directory())
        pending.push_back(it->path);
  }
}

std::string shown_name(const std::string &name) {
  std::string shown;
  bool changed = false;
  for (size_t at = 0; at < name.size();) {
    unsigned char byte = static_cast<unsigned char>(name[at]);
    size_t length = utf8_length(name, at);
    if (length == 0 || byte < 0x20 || byte == 0x7f || byte == '"' ||
        byte == '\\') {
      changed = true;
      if (byte == '"' || byte == '\\') {
        shown += '\\';
        shown += static_cast<char>(byte);
      } else {
        static const char kHex[] = "0123456789abcdef";
        shown += "\\x";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 15];
      }
      ++at;
      continue;
    }
    shown.append(name, at, length);
    at += length;
  }
  bool spaced = !name.empty() && (name.front() == ' ' || name.back() == ' ');
  if (changed || spaced || name.empty())
    return "\"" + shown + "\"";
  return shown;
}

} // namespace lumafex_tool

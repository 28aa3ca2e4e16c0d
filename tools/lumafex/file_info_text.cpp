// SPDX-License-Identifier: LGPL-2.1-or-later
#include "file_info_text.h"

#include <string.h>
#include <time.h>

namespace lumafex_tool {

std::optional<AFCFileInfo_t> device_entry(void *connection,
                                          const std::string &path) {
  AFCFileInfo_t info;
  memset(&info, 0, sizeof info);
  if (AFCGetFileInfoEx(connection, path.c_str(), &info) != 0)
    return std::nullopt;
  return info;
}

bool is_device_directory(const AFCFileInfo_t &info) {
  return field_text(info.ifmt) == "S_IFDIR";
}

std::string type_words(const std::string &ifmt) {
  struct Type {
    const char *ifmt;
    const char *words;
  };
  static const Type kTypes[] = {
      {"S_IFDIR", "directory"},     {"S_IFREG", "file"},
      {"S_IFLNK", "symbolic link"}, {"S_IFCHR", "character device"},
      {"S_IFBLK", "block device"},  {"S_IFIFO", "named pipe"},
      {"S_IFSOCK", "socket"},
  };
  for (const Type &type : kTypes)
    if (ifmt == type.ifmt)
      return type.words;
  return ifmt.empty() ? "unknown" : ifmt;
}

std::optional<long long> modified_nanoseconds(const AFCFileInfo_t &info) {
  std::string text = field_text(info.timestamp);
  if (text.empty() || text.size() > 19)
    return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string utc_time_text(long long nanoseconds) {
  time_t seconds = static_cast<time_t>(nanoseconds / 1000000000LL);
  struct tm parts {};
  if (gmtime_r(&seconds, &parts) == nullptr)
    return "?";
  char text[32];
  if (strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
    return "?";
  return text;
}

} // namespace lumafex_tool

// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading the library's file information record for people and programs,
// and asking the device for one.
#ifndef LUMAFEX_TOOL_FILE_INFO_TEXT_H
#define LUMAFEX_TOOL_FILE_INFO_TEXT_H

#include <optional>
#include <string>

#include "Lumafex.h"

namespace lumafex_tool {

// A record text field up to its first NUL (or its end, should the device
// have filled it completely).
template <size_t N> std::string field_text(const char (&field)[N]) {
  size_t length = 0;
  while (length < N && field[length] != '\0')
    ++length;
  return std::string(field, length);
}

// What the device says of a path: its information, or nullopt when it
// does not answer 0 for it.
std::optional<AFCFileInfo_t> device_entry(void *connection,
                                          const std::string &path);

bool is_device_directory(const AFCFileInfo_t &info);

// "directory", "file", "symbolic link", ...; the device's own word when it
// is not one of the usual ones, "unknown" when it gave none.
std::string type_words(const std::string &ifmt);

// The modification time, in nanoseconds since the Unix epoch, if the
// record holds one.
std::optional<long long> modified_nanoseconds(const AFCFileInfo_t &info);

// "2024-05-01T12:34:56Z" for nanoseconds since the epoch.
std::string utc_time_text(long long nanoseconds);

} // namespace lumafex_tool

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// Operation names for fault scripts on the command line.
#include "afc_service.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace lumafex_vdevice {

namespace {

struct NamedOperation {
  std::string_view name;
  std::uint64_t code;
};

constexpr NamedOperation kOperations[] = {
    {"STATUS", 0x01},
    {"DATA", 0x02},
    {"READ_DIR", 0x03},
    {"READ_FILE", 0x04},
    {"WRITE_FILE", 0x05},
    {"WRITE_PART", 0x06},
    {"TRUNCATE", 0x07},
    {"REMOVE_PATH", 0x08},
    {"MAKE_DIR", 0x09},
    {"GET_FILE_INFO", 0x0A},
    {"GET_DEVINFO", 0x0B},
    {"WRITE_FILE_ATOM", 0x0C},
    {"FILE_OPEN", 0x0D},
    {"FILE_OPEN_RES", 0x0E},
    {"FILE_READ", 0x0F},
    {"FILE_WRITE", 0x10},
    {"FILE_SEEK", 0x11},
    {"FILE_TELL", 0x12},
    {"FILE_TELL_RES", 0x13},
    {"FILE_CLOSE", 0x14},
    {"FILE_SET_SIZE", 0x15},
    {"GET_CON_INFO", 0x16},
    {"SET_CON_OPTIONS", 0x17},
    {"RENAME_PATH", 0x18},
    {"SET_FS_BS", 0x19},
    {"SET_SOCKET_BS", 0x1A},
    {"FILE_LOCK", 0x1B},
    {"MAKE_LINK", 0x1C},
    {"GET_FILE_HASH", 0x1D},
    {"SET_FILE_MOD_TIME", 0x1E},
    {"GET_FILE_HASH_RANGE", 0x1F},
    {"FILE_SET_IMMUTABLE_HINT", 0x20},
    {"GET_SIZE_OF_PATH_CONTENTS", 0x21},
    {"REMOVE_PATH_AND_CONTENTS", 0x22},
    {"DIR_OPEN", 0x23},
    {"DIR_OPEN_RESULT", 0x24},
    {"DIR_READ", 0x25},
    {"DIR_CLOSE", 0x26},
    {"FILE_READ_OFFSET", 0x27},
    {"FILE_WRITE_OFFSET", 0x28},
};

bool same_name(std::string_view given, std::string_view known) {
  if (given.size() != known.size())
    return false;
  for (std::size_t i = 0; i < given.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(given[i])) != known[i])
      return false;
  return true;
}

} // namespace

std::optional<uint64_t> afc_opcode_from_name(const std::string &name) {
  if (name.empty())
    return std::nullopt;
  if (std::isdigit(static_cast<unsigned char>(name[0]))) {
    errno = 0;
    char *end = nullptr;
    unsigned long long value = std::strtoull(name.c_str(), &end, 0);
    if (errno != 0 || *end != '\0')
      return std::nullopt;
    return value;
  }
  std::string_view wanted = name;
  constexpr std::string_view kPrefix = "AFC_OP_";
  if (wanted.size() > kPrefix.size() &&
      same_name(wanted.substr(0, kPrefix.size()), kPrefix))
    wanted.remove_prefix(kPrefix.size());
  for (const NamedOperation &operation : kOperations)
    if (same_name(wanted, operation.name))
      return operation.code;
  return std::nullopt;
}

} // namespace lumafex_vdevice

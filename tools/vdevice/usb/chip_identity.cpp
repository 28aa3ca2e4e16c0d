// SPDX-License-Identifier: LGPL-2.1-or-later
#include "chip_identity.h"

#include <cstdio>
#include <vector>

namespace lumafex_vdevice::usb {
namespace {

std::optional<uint64_t> parse_hex(const std::string &text, std::size_t digits) {
  if (text.empty() || text.size() > digits)
    return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

// Fields every real string carries; the virtual phone's are those of a
// production (fused, secure) A10.
std::string chip_fields(const ChipIdentity &chip) {
  char text[128];
  std::snprintf(text, sizeof text,
                "CPID:%04X CPRV:11 CPFM:03 SCEP:01 BDID:%02X ECID:%016llX "
                "IBFL:3C",
                static_cast<unsigned>(chip.cpid),
                static_cast<unsigned>(chip.bdid),
                static_cast<unsigned long long>(chip.ecid));
  return text;
}

std::string hex_bytes(uint64_t seed, std::size_t count) {
  std::string text;
  char digits[3];
  for (std::size_t i = 0; i < count; ++i) {
    // Any bytes do; these differ from phone to phone and stay put.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    std::snprintf(digits, sizeof digits, "%02x",
                  static_cast<unsigned>(seed >> 56));
    text += digits;
  }
  return text;
}

} // namespace

std::optional<ChipIdentity> parse_chip_identity(const std::string &text,
                                                bool *ecid_given,
                                                std::string *error) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = text.find(':', start);
    fields.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos)
      break;
    start = colon + 1;
  }
  bool counted = fields.size() == 2 || fields.size() == 3;
  auto cpid = counted ? parse_hex(fields[0], 4) : std::nullopt;
  auto bdid = counted ? parse_hex(fields[1], 2) : std::nullopt;
  auto ecid = fields.size() == 3 ? parse_hex(fields[2], 16)
                                 : std::optional<uint64_t>(0);
  if (!cpid || !bdid || !ecid) {
    *error = "a chip is CPID:BDID[:ECID] in hexadecimal (up to 4, 2 and 16 "
             "digits), such as 8010:08 or 8010:08:1A2B3C4D5E00, not '" +
             text + "'";
    return std::nullopt;
  }
  *ecid_given = fields.size() == 3;
  ChipIdentity chip;
  chip.cpid = static_cast<uint32_t>(*cpid);
  chip.bdid = static_cast<uint32_t>(*bdid);
  chip.ecid = *ecid;
  return chip;
}

std::optional<uint64_t> parse_ecid(const std::string &text) {
  return parse_hex(text, 16);
}

std::string restore_serial_string(const ChipIdentity &chip, RestoreMode mode,
                                  const std::string &serial_number) {
  std::string text = chip_fields(chip);
  if (mode == RestoreMode::dfu)
    return text + " SRTG:[iBoot-2696.0.0.1.33]"; // the A10 boot ROM
  if (!serial_number.empty())
    text += " SRNM:[" + serial_number + "]";
  return text;
}

std::string nonce_string(const ChipIdentity &chip) {
  return "NONC:" + hex_bytes(chip.ecid ^ 0x4e4f4e43, 32) +
         " SNON:" + hex_bytes(chip.ecid ^ 0x534e4f4e, 20);
}

} // namespace lumafex_vdevice::usb

// SPDX-License-Identifier: LGPL-2.1-or-later
// Who a phone is to its boot ROM and iBoot: the chip (CPID), the board
// (BDID) and the chip's unique ID (ECID), as the USB serial-number string
// of a recovery- or DFU-mode device reports them.
#ifndef LUMAFEX_VDEVICE_USB_CHIP_IDENTITY_H
#define LUMAFEX_VDEVICE_USB_CHIP_IDENTITY_H

#include <cstdint>
#include <optional>
#include <string>

namespace lumafex_vdevice::usb {

struct ChipIdentity {
  uint32_t cpid = 0x8010; // A10: an iPhone 7 (iPhone9,1, board D10AP)
  uint32_t bdid = 0x08;
  uint64_t ecid = 0;
};

// "CPID:BDID[:ECID]" in hexadecimal, as in "8010:08:1A2B3C4D5E00": CPID
// of up to 4 digits, BDID of up to 2, ECID of up to 16. Without an ECID,
// `*ecid_given` is false and the ECID is 0.
std::optional<ChipIdentity> parse_chip_identity(const std::string &text,
                                                bool *ecid_given,
                                                std::string *error);

// An ECID alone, as in a chip: up to 16 hexadecimal digits.
std::optional<uint64_t> parse_ecid(const std::string &text);

enum class RestoreMode { recovery, dfu };

// The serial-number string the device reports in `mode`. `serial_number`
// (the phone's own, SRNM) is shown by iBoot in recovery mode when known.
std::string restore_serial_string(const ChipIdentity &chip, RestoreMode mode,
                                  const std::string &serial_number);

// The string iBoot and the boot ROM report at index 1: the AP and SEP
// nonces, fixed for a given ECID.
std::string nonce_string(const ChipIdentity &chip);

} // namespace lumafex_vdevice::usb

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// The commands read from standard input, one a line, each answered by one
// line: "ok" or "error: ...".
#ifndef LUMAFEX_VDEVICE_COMMANDS_H
#define LUMAFEX_VDEVICE_COMMANDS_H

#include <optional>
#include <string>

#include "device_model.h"
#include "pair_records.h"
#include "usb/usb_side.h"

namespace lumafex_vdevice {

struct CommandOutcome {
  std::string reply;
  bool quit = false;
};

// Nullopt for a blank line, which gets no answer. Without a UDID a command
// applies to every device. The usb-* commands go to `usb`, which is null
// without --usb-testbed.
std::optional<CommandOutcome> run_command(DeviceModel &model,
                                          PairRecordStore &records,
                                          UsbSide *usb,
                                          const std::string &line);

} // namespace lumafex_vdevice

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// The bus of --usb-testbed comes from a module (lumafex-vdevice-usb.so, the
// only part linked with umockdev; beside the program in the build tree, in
// lib/<arch>/lumafex-vdevice once installed), so that the
// virtual device runs where umockdev is not installed as long as it is not
// asked for a USB side.
#ifndef LUMAFEX_VDEVICE_USB_USB_BUS_LOADER_H
#define LUMAFEX_VDEVICE_USB_USB_BUS_LOADER_H

#include <memory>
#include <string>

#include "usb_bus.h"

namespace lumafex_vdevice::usb {

// Loads the module and makes the bus. The testbed only works in a process
// that runs with umockdev's preload library, so without it this program
// is started again in place with it (from `argv`) and the call does not
// return. Null, with `error` set, when it cannot be had; call it before
// any thread is started.
std::unique_ptr<UsbBus> start_usb_testbed(char **argv, std::string *error);

} // namespace lumafex_vdevice::usb

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// A phone's ports as its USB side opens them for the host's connections:
// lockdown on 62078 and each port StartService handed out (once), served
// by the same services as every other way in, on a thread of their own.
#ifndef LUMAFEX_VDEVICE_USB_PHONE_PORTS_H
#define LUMAFEX_VDEVICE_USB_PHONE_PORTS_H

#include "mux_device_side.h"
#include "runtime.h"

namespace lumafex_vdevice::usb {

// Refuses every port while `device` is detached, and ports nobody handed
// out.
PortOpener phone_port_opener(Runtime &runtime, Device &device);

} // namespace lumafex_vdevice::usb

#endif

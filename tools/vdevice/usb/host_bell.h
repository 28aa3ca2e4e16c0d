/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * A host's doorbell for one open device node of the testbed, shared by the
 * host preload library (C) and the bus's usbdevfs handler (C++).
 *
 * On a real machine a usbfs descriptor polls ready (POLLOUT) when one of
 * its URBs is done, and only then. The testbed's device nodes are plain
 * files, which always poll ready, so a host's event loop would never
 * sleep, and one that does its timed work only when its poll times out
 * never does it. So each open device node gets a datagram socket in the
 * host (an abstract name); the host asks the device to ring it with this
 * ioctl, the device sends it a byte whenever a URB of that descriptor may
 * be done, and the host's poll() waits on the bell instead of the file.
 */
#ifndef LUMAFEX_VDEVICE_USB_HOST_BELL_H
#define LUMAFEX_VDEVICE_USB_HOST_BELL_H

#include <linux/ioctl.h>

#define LUMAFEX_USB_BELL_NAME_SIZE 64

/* The bell's abstract socket name, without the leading NUL, NUL-padded. */
struct lumafex_usb_bell {
  char name[LUMAFEX_USB_BELL_NAME_SIZE];
};

#define LUMAFEX_USB_REGISTER_BELL _IOW('L', 0x6d, struct lumafex_usb_bell)

#endif

/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * The testbed's way for a host's bulk and interrupt URBs, shared by the
 * host preload library (C) and the bus (C++).
 *
 * umockdev carries every ioctl of an emulated device node as several
 * round trips between the host and the process that emulates it (the
 * request, then each piece of the caller's memory read and written, one
 * message each way), and then sleeps: a few hundred microseconds an
 * ioctl, where the kernel's usbfs costs a few. A host that moves its data
 * in 16 KiB URBs is held to a few MB/s by that alone. So the preload sends
 * a device node's bulk and interrupt URBs on a connection of their own to
 * the bus, one message per submission (the data with it, for OUT) and one
 * per completion (the data with it, for IN), and never waits for an
 * answer: a URB is asynchronous, as it is in the kernel. Everything else
 * (control transfers, claims, configurations) still goes through umockdev.
 * The device node's bell (host_bell.h) rings after each completion sent.
 *
 * A SOCK_SEQPACKET connection to the abstract name kHostUrbsPrefix
 * followed by the testbed's folder ($UMOCKDEV_DIR); the first message
 * names the device node and its bell. Fields are in the host's byte order
 * (both ends are on one machine).
 */
#ifndef LUMAFEX_VDEVICE_USB_HOST_URBS_H
#define LUMAFEX_VDEVICE_USB_HOST_URBS_H

#include <stdint.h>

#define LUMAFEX_HOST_URBS_PREFIX "lumafex-usb-urbs:"

/* Host to bus. */
#define LUMAFEX_URBS_HELLO 1   /* data: devnode, NUL, bell name */
#define LUMAFEX_URBS_SUBMIT 2  /* data: what an OUT URB sends */
#define LUMAFEX_URBS_DISCARD 3 /* no data */
/* Bus to host. */
#define LUMAFEX_URBS_DONE 4 /* data: what an IN URB received */
#define LUMAFEX_URBS_GONE 5 /* the device left the bus: nothing follows */

/* The largest URB that takes this way; longer ones go through umockdev. */
#define LUMAFEX_URBS_MAX_LENGTH (128 * 1024)

struct lumafex_urb_message {
  uint32_t kind;
  int32_t status;   /* DONE: 0 or a negative errno, as usbfs reports */
  uint64_t id;      /* the host's URB address, echoed back */
  uint32_t length;  /* SUBMIT: the URB's buffer; DONE: the actual length */
  uint8_t endpoint; /* SUBMIT */
  uint8_t type;     /* SUBMIT: USBDEVFS_URB_TYPE_BULK or _INTERRUPT */
  uint16_t padding;
};

#endif

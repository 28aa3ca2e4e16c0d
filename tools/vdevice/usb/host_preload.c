// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * Preloaded into USB hosts of the testbed, ahead of umockdev's own preload
 * library, to make the testbed's device nodes behave as the kernel's do:
 *
 * - Opens and closes of device nodes happen one at a time in the process,
 *   as the kernel's file table makes them safe to do at once. umockdev's
 *   preload library records each device node a process opens in a table
 *   it changes without a lock, so two threads that open device nodes at
 *   the same moment (libirecovery opens each new device on a thread of its
 *   own) can both take the same slot; the descriptor that loses it is then
 *   not emulated, its ioctls fail with ENOTTY, and the host never sees the
 *   device. No real bus behaves so.
 *
 * - A device node polls ready only when one of its URBs may be done
 *   (host_bell.h): poll() and ppoll() wait on the descriptor's bell
 *   instead, which the device rings, and a reap empties it first. Without
 *   that a host's event loop never sleeps, and a host that does timed
 *   work only when its poll times out (usbmuxd sends its delayed ACKs so)
 *   never does it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "host_bell.h"

#define TRACKED_FDS 4096

static pthread_mutex_t node_lock = PTHREAD_MUTEX_INITIALIZER;
/* Descriptors of device nodes opened here, written under node_lock. */
static volatile unsigned char tracked[TRACKED_FDS];
/* Each one's bell descriptor plus one (0: none), written under node_lock. */
static volatile int bells[TRACKED_FDS];
static unsigned bell_count;

#define NEXT(name, type) ((type)dlsym(RTLD_NEXT, name))

typedef int (*ioctl_function)(int, unsigned long, ...);

static int is_device_node(const char *path) {
  return path != NULL && strncmp(path, "/dev/", 5) == 0;
}

static int bell_of(int fd) {
  return fd >= 0 && fd < TRACKED_FDS ? bells[fd] - 1 : -1;
}

/* A datagram socket with an abstract name of its own, which the device
 * behind `fd` is asked to ring; a descriptor the testbed does not emulate
 * (or a bus that has no bells) refuses the ioctl, and keeps polling as a
 * file does. */
static void add_bell(int fd) {
  int bell = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (bell < 0)
    return;
  struct lumafex_usb_bell request;
  memset(&request, 0, sizeof request);
  int length = snprintf(request.name, sizeof request.name,
                        "lumafex-usb-bell-%d-%d-%u", (int)getpid(), fd,
                        ++bell_count);
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path + 1, request.name, (size_t)length);
  socklen_t size = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 +
                               (size_t)length);
  ioctl_function next_ioctl = NEXT("ioctl", ioctl_function);
  if (bind(bell, (struct sockaddr *)&address, size) != 0 ||
      next_ioctl(fd, LUMAFEX_USB_REGISTER_BELL, &request) != 0) {
    close(bell);
    return;
  }
  bells[fd] = bell + 1;
}

static void track(int fd) {
  if (fd >= 0 && fd < TRACKED_FDS) {
    tracked[fd] = 1;
    add_bell(fd);
  }
}

static mode_t mode_argument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

typedef int (*open_function)(const char *, int, ...);
typedef int (*openat_function)(int, const char *, int, ...);
typedef int (*close_function)(int);

static int open_through(const char *name, const char *path, int flags,
                        mode_t mode) {
  open_function next = NEXT(name, open_function);
  if (!is_device_node(path))
    return next(path, flags, mode);
  pthread_mutex_lock(&node_lock);
  int fd = next(path, flags, mode);
  track(fd);
  pthread_mutex_unlock(&node_lock);
  return fd;
}

static int openat_through(const char *name, int directory, const char *path,
                          int flags, mode_t mode) {
  openat_function next = NEXT(name, openat_function);
  if (!is_device_node(path))
    return next(directory, path, flags, mode);
  pthread_mutex_lock(&node_lock);
  int fd = next(directory, path, flags, mode);
  track(fd);
  pthread_mutex_unlock(&node_lock);
  return fd;
}

__attribute__((visibility("default"))) int open(const char *path, int flags,
                                                ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_through("open", path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char *path, int flags,
                                                  ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_through("open64", path, flags, mode);
}

__attribute__((visibility("default"))) int
openat(int directory, const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return openat_through("openat", directory, path, flags, mode);
}

__attribute__((visibility("default"))) int
openat64(int directory, const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return openat_through("openat64", directory, path, flags, mode);
}

/* What a fortified open(path, flags) with flags known only at run time
 * calls (libusb opens device nodes so). */
typedef int (*open2_function)(const char *, int);

static int open2_through(const char *name, const char *path, int flags) {
  open2_function next = NEXT(name, open2_function);
  if (!is_device_node(path))
    return next(path, flags);
  pthread_mutex_lock(&node_lock);
  int fd = next(path, flags);
  track(fd);
  pthread_mutex_unlock(&node_lock);
  return fd;
}

__attribute__((visibility("default"))) int __open_2(const char *path,
                                                    int flags) {
  return open2_through("__open_2", path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char *path,
                                                      int flags) {
  return open2_through("__open64_2", path, flags);
}

/* Only a device node's close waits for the lock: any other may be made
 * from a signal handler while the lock is held. */
__attribute__((visibility("default"))) int close(int fd) {
  close_function next = NEXT("close", close_function);
  if (fd < 0 || fd >= TRACKED_FDS || !tracked[fd])
    return next(fd);
  pthread_mutex_lock(&node_lock);
  tracked[fd] = 0;
  if (bells[fd] != 0) {
    next(bells[fd] - 1);
    bells[fd] = 0;
  }
  int result = next(fd);
  pthread_mutex_unlock(&node_lock);
  return result;
}

/* A reap empties the bell first: what rang for is reaped now, and what
 * rings after this point rings again. */
__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request,
                                                 ...) {
  va_list arguments;
  va_start(arguments, request);
  void *argument = va_arg(arguments, void *);
  va_end(arguments);
  int bell = bell_of(fd);
  if (bell >= 0 && request == USBDEVFS_REAPURBNDELAY) {
    char drained[64];
    while (recv(bell, drained, sizeof drained, MSG_DONTWAIT) > 0) {
    }
  }
  return NEXT("ioctl", ioctl_function)(fd, request, argument);
}

/* poll() and ppoll() on a copy of the set in which each device node with
 * a bell is its bell: ready to read means POLLOUT on the node, as a usbfs
 * descriptor with a URB done says. */
#define ON_STACK 64

static int has_bells(const struct pollfd *fds, nfds_t count) {
  for (nfds_t i = 0; i < count; ++i)
    if (bell_of(fds[i].fd) >= 0)
      return 1;
  return 0;
}

static void ring_in(const struct pollfd *fds, struct pollfd *copy,
                    nfds_t count) {
  for (nfds_t i = 0; i < count; ++i) {
    copy[i] = fds[i];
    int bell = bell_of(fds[i].fd);
    if (bell >= 0) {
      copy[i].fd = bell;
      copy[i].events = (fds[i].events & (POLLIN | POLLOUT)) ? POLLIN : 0;
    }
  }
}

static void ring_out(struct pollfd *fds, const struct pollfd *copy,
                     nfds_t count) {
  for (nfds_t i = 0; i < count; ++i) {
    if (bell_of(fds[i].fd) < 0) {
      fds[i].revents = copy[i].revents;
      continue;
    }
    short ready = copy[i].revents;
    fds[i].revents =
        (short)(((ready & POLLIN) ? (fds[i].events & (POLLIN | POLLOUT)) : 0) |
                (ready & (POLLERR | POLLHUP | POLLNVAL)));
  }
}

typedef int (*poll_function)(struct pollfd *, nfds_t, int);
typedef int (*ppoll_function)(struct pollfd *, nfds_t, const struct timespec *,
                              const sigset_t *);

__attribute__((visibility("default"))) int poll(struct pollfd *fds,
                                                nfds_t count, int timeout) {
  poll_function next = NEXT("poll", poll_function);
  if (!has_bells(fds, count))
    return next(fds, count, timeout);
  struct pollfd stack[ON_STACK];
  struct pollfd *copy =
      count <= ON_STACK ? stack : malloc(count * sizeof(struct pollfd));
  if (copy == NULL)
    return next(fds, count, timeout);
  ring_in(fds, copy, count);
  int result = next(copy, count, timeout);
  ring_out(fds, copy, count);
  if (copy != stack)
    free(copy);
  return result;
}

__attribute__((visibility("default"))) int
ppoll(struct pollfd *fds, nfds_t count, const struct timespec *timeout,
      const sigset_t *mask) {
  ppoll_function next = NEXT("ppoll", ppoll_function);
  if (!has_bells(fds, count))
    return next(fds, count, timeout, mask);
  struct pollfd stack[ON_STACK];
  struct pollfd *copy =
      count <= ON_STACK ? stack : malloc(count * sizeof(struct pollfd));
  if (copy == NULL)
    return next(fds, count, timeout, mask);
  ring_in(fds, copy, count);
  int result = next(copy, count, timeout, mask);
  ring_out(fds, copy, count);
  if (copy != stack)
    free(copy);
  return result;
}

/* What fortified callers of poll() and ppoll() reach. */
__attribute__((visibility("default"))) int
__poll_chk(struct pollfd *fds, nfds_t count, int timeout, size_t size) {
  (void)size;
  return poll(fds, count, timeout);
}

__attribute__((visibility("default"))) int
__ppoll_chk(struct pollfd *fds, nfds_t count, const struct timespec *timeout,
            const sigset_t *mask, size_t size) {
  (void)size;
  return ppoll(fds, count, timeout, mask);
}

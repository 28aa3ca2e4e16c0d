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
 *
 * - Bulk and interrupt URBs take a connection of their own to the bus
 *   (host_urbs.h) instead of umockdev's ioctl emulation, whose round trips
 *   cost far more than the kernel's usbfs: a submission is one message, a
 *   reap takes one completion. Everything else goes to umockdev as before.
 *
 * - A URB submitted since the host last polled its device nodes is not
 *   reaped before it polls again (the node polls ready at once then). On
 *   a real bus a URB takes the wire's time, far longer than a host's loop
 *   of reaps and resubmissions, so that loop ends after the URBs that were
 *   done when it began, and the host's other work (its clients, its
 *   acknowledgements) comes between. Here the device answers at once: a
 *   host would otherwise go on reaping whatever it resubmits.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "host_bell.h"
#include "host_urbs.h"

#define TRACKED_FDS 4096

static pthread_mutex_t node_lock = PTHREAD_MUTEX_INITIALIZER;
/* Descriptors of device nodes opened here, written under node_lock. */
static volatile unsigned char tracked[TRACKED_FDS];
/* Each one's bell descriptor plus one (0: none), written under node_lock. */
static volatile int bells[TRACKED_FDS];
static unsigned bell_count;

/* A device node's connection for its URBs (host_urbs.h), and the URBs
 * submitted on it and not reaped yet. */
struct channel_urb {
  uint64_t id;
  unsigned long round; /* the host's polls before it was submitted */
};
struct urb_channel {
  int socket;
  int gone;             /* the bus said the device left */
  int held;             /* a completion waits for the host's next poll */
  unsigned outstanding; /* URBs that went to umockdev instead */
  struct channel_urb *urbs;
  size_t count, capacity;
};
/* How many times the host has polled its device nodes. */
static unsigned long poll_rounds;
/* By descriptor, written under node_lock; the URBs under urb_lock. */
static struct urb_channel *volatile channels[TRACKED_FDS];
static pthread_mutex_t urb_lock = PTHREAD_MUTEX_INITIALIZER;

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
static int add_bell(int fd, struct lumafex_usb_bell *registered) {
  int bell = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (bell < 0)
    return 0;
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
    return 0;
  }
  bells[fd] = bell + 1;
  *registered = request;
  return 1;
}

/* Connects the URB channel of the device node `path`, open as `fd`, whose
 * bell is `bell`; without a bus that listens, its URBs go to umockdev. */
static void add_urb_channel(int fd, const char *path,
                            const struct lumafex_usb_bell *bell) {
  const char *testbed = getenv("UMOCKDEV_DIR");
  if (testbed == NULL)
    return;
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  int length = snprintf(address.sun_path + 1, sizeof address.sun_path - 1,
                        "%s%s", LUMAFEX_HOST_URBS_PREFIX, testbed);
  if (length < 0 || (size_t)length >= sizeof address.sun_path - 1)
    return;
  int channel = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (channel < 0)
    return;
  socklen_t size = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 +
                               (size_t)length);
  struct lumafex_urb_message hello;
  memset(&hello, 0, sizeof hello);
  hello.kind = LUMAFEX_URBS_HELLO;
  struct iovec parts[3] = {
      {&hello, sizeof hello},
      {(void *)path, strlen(path) + 1},
      {(void *)bell->name, strnlen(bell->name, sizeof bell->name)}};
  struct msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = parts;
  message.msg_iovlen = 3;
  struct urb_channel *entry = calloc(1, sizeof *entry);
  if (entry == NULL ||
      connect(channel, (struct sockaddr *)&address, size) != 0 ||
      sendmsg(channel, &message, MSG_NOSIGNAL) < 0) {
    free(entry);
    close(channel);
    return;
  }
  entry->socket = channel;
  channels[fd] = entry;
}

static void track(int fd, const char *path) {
  if (fd >= 0 && fd < TRACKED_FDS) {
    tracked[fd] = 1;
    struct lumafex_usb_bell bell;
    if (add_bell(fd, &bell))
      add_urb_channel(fd, path, &bell);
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
  track(fd, path);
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
  track(fd, path);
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
  track(fd, path);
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
  struct urb_channel *channel = channels[fd];
  if (channel != NULL) {
    channels[fd] = NULL;
    next(channel->socket);
    free(channel->urbs);
    free(channel);
  }
  if (bells[fd] != 0) {
    next(bells[fd] - 1);
    bells[fd] = 0;
  }
  int result = next(fd);
  pthread_mutex_unlock(&node_lock);
  return result;
}

static int find_id(const struct urb_channel *channel, uint64_t id) {
  for (size_t i = 0; i < channel->count; ++i)
    if (channel->urbs[i].id == id)
      return (int)i;
  return -1;
}

static int add_id(struct urb_channel *channel, uint64_t id) {
  if (channel->count == channel->capacity) {
    size_t capacity = channel->capacity ? channel->capacity * 2 : 16;
    struct channel_urb *urbs = realloc(channel->urbs, capacity * sizeof *urbs);
    if (urbs == NULL)
      return 0;
    channel->urbs = urbs;
    channel->capacity = capacity;
  }
  struct channel_urb *added = &channel->urbs[channel->count++];
  added->id = id;
  added->round = __atomic_load_n(&poll_rounds, __ATOMIC_RELAXED);
  return 1;
}

static void remove_id(struct urb_channel *channel, int at) {
  channel->urbs[at] = channel->urbs[--channel->count];
}

static int fails(int error) {
  errno = error;
  return -1;
}

/* 1 when the URB went on the channel, 0 when umockdev is to take it. */
static int submit_on_channel(struct urb_channel *channel,
                             struct usbdevfs_urb *urb, int *result) {
  if ((urb->type != USBDEVFS_URB_TYPE_BULK &&
       urb->type != USBDEVFS_URB_TYPE_INTERRUPT) ||
      urb->buffer_length < 0 || urb->buffer_length > LUMAFEX_URBS_MAX_LENGTH)
    return 0;
  if (channel->gone) {
    *result = fails(ENODEV);
    return 1;
  }
  struct lumafex_urb_message submit;
  memset(&submit, 0, sizeof submit);
  submit.kind = LUMAFEX_URBS_SUBMIT;
  submit.id = (uint64_t)(uintptr_t)urb;
  submit.length = (uint32_t)urb->buffer_length;
  submit.endpoint = urb->endpoint;
  submit.type = urb->type;
  int out = (urb->endpoint & 0x80) == 0;
  struct iovec parts[2] = {{&submit, sizeof submit},
                           {urb->buffer, out ? (size_t)urb->buffer_length : 0}};
  struct msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = parts;
  message.msg_iovlen = out && urb->buffer_length > 0 ? 2 : 1;
  pthread_mutex_lock(&urb_lock);
  if (!add_id(channel, submit.id)) {
    pthread_mutex_unlock(&urb_lock);
    return 0;
  }
  if (sendmsg(channel->socket, &message, MSG_NOSIGNAL) < 0) {
    remove_id(channel, find_id(channel, submit.id));
    pthread_mutex_unlock(&urb_lock);
    return 0;
  }
  pthread_mutex_unlock(&urb_lock);
  *result = 0;
  return 1;
}

/* Takes one completion from the channel into its URB: 1 when there was
 * one (`*urb_out` set), 0 when none waits. */
static int reap_from_channel(struct urb_channel *channel, void **urb_out) {
  for (;;) {
    struct lumafex_urb_message done;
    ssize_t got = recv(channel->socket, &done, sizeof done,
                       MSG_PEEK | MSG_DONTWAIT);
    if (got <= 0) {
      if (got == 0)
        channel->gone = 1; /* the bus has gone */
      return 0;
    }
    struct usbdevfs_urb *urb = NULL;
    pthread_mutex_lock(&urb_lock);
    int at = (size_t)got == sizeof done && done.kind == LUMAFEX_URBS_DONE
                 ? find_id(channel, done.id)
                 : -1;
    unsigned long rounds = __atomic_load_n(&poll_rounds, __ATOMIC_RELAXED);
    if (at >= 0 && rounds > 0 && channel->urbs[at].round == rounds) {
      /* Submitted since the last poll: done at the earliest after the
       * next one (a host that never polls gets it at once). */
      channel->held = 1;
      pthread_mutex_unlock(&urb_lock);
      return 0;
    }
    if (at >= 0) {
      remove_id(channel, at);
      urb = (struct usbdevfs_urb *)(uintptr_t)done.id;
    }
    pthread_mutex_unlock(&urb_lock);
    int in = urb != NULL && (urb->endpoint & 0x80) != 0;
    struct iovec parts[2] = {
        {&done, sizeof done},
        {in ? urb->buffer : NULL, in ? (size_t)urb->buffer_length : 0}};
    struct msghdr message;
    memset(&message, 0, sizeof message);
    message.msg_iov = parts;
    message.msg_iovlen = in ? 2 : 1;
    recvmsg(channel->socket, &message, MSG_DONTWAIT);
    if (done.kind == LUMAFEX_URBS_GONE)
      channel->gone = 1;
    if (urb == NULL)
      continue; /* no URB of ours (or the bus's goodbye) */
    urb->status = done.status;
    urb->actual_length = (int)done.length;
    *urb_out = urb;
    return 1;
  }
}

static int reap(int fd, unsigned long request, void *argument,
                ioctl_function next) {
  struct urb_channel *channel = channels[fd];
  if (channel == NULL)
    return next(fd, request, argument);
  void *urb;
  channel->held = 0;
  if (reap_from_channel(channel, &urb)) {
    *(void **)argument = urb;
    return 0;
  }
  if (channel->outstanding > 0) {
    int result = next(fd, request, argument);
    if (result == 0)
      __atomic_sub_fetch(&channel->outstanding, 1, __ATOMIC_RELAXED);
    return result;
  }
  return fails(channel->gone ? ENODEV : EAGAIN);
}

static int discard(int fd, unsigned long request, void *argument,
                   ioctl_function next) {
  struct urb_channel *channel = channels[fd];
  if (channel == NULL)
    return next(fd, request, argument);
  struct lumafex_urb_message message;
  memset(&message, 0, sizeof message);
  message.kind = LUMAFEX_URBS_DISCARD;
  message.id = (uint64_t)(uintptr_t)argument;
  pthread_mutex_lock(&urb_lock);
  int ours = find_id(channel, message.id) >= 0;
  pthread_mutex_unlock(&urb_lock);
  if (!ours)
    return next(fd, request, argument);
  /* Its completion comes either way: -ENOENT, or what it did. */
  send(channel->socket, &message, sizeof message, MSG_NOSIGNAL);
  return 0;
}

/* A reap empties the bell first: what rang for is reaped now, and what
 * rings after this point rings again. */
__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request,
                                                 ...) {
  va_list arguments;
  va_start(arguments, request);
  void *argument = va_arg(arguments, void *);
  va_end(arguments);
  ioctl_function next = NEXT("ioctl", ioctl_function);
  int bell = bell_of(fd);
  if (bell < 0)
    return next(fd, request, argument);
  switch (request) {
  case USBDEVFS_REAPURB:
  case USBDEVFS_REAPURBNDELAY: {
    char drained[64];
    while (recv(bell, drained, sizeof drained, MSG_DONTWAIT) > 0) {
    }
    return reap(fd, request, argument, next);
  }
  case USBDEVFS_SUBMITURB: {
    struct urb_channel *channel = channels[fd];
    int result;
    if (channel != NULL && submit_on_channel(channel, argument, &result))
      return result;
    result = next(fd, request, argument);
    if (channel != NULL && result == 0)
      __atomic_add_fetch(&channel->outstanding, 1, __ATOMIC_RELAXED);
    return result;
  }
  case USBDEVFS_DISCARDURB:
    return discard(fd, request, argument, next);
  default:
    return next(fd, request, argument);
  }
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

static int is_held(int fd) {
  struct urb_channel *channel =
      fd >= 0 && fd < TRACKED_FDS ? channels[fd] : NULL;
  return channel != NULL && channel->held;
}

/* A node whose device has left polls an error from then on, as a
 * kernel's does once its device is disconnected. */
static int is_gone(int fd) {
  struct urb_channel *channel =
      fd >= 0 && fd < TRACKED_FDS ? channels[fd] : NULL;
  return channel != NULL && channel->gone;
}

/* Also a new round of the host's polls; true when a node has a completion
 * held for this round or has left the bus, and so is ready at once. */
static int ring_in(const struct pollfd *fds, struct pollfd *copy,
                   nfds_t count) {
  __atomic_add_fetch(&poll_rounds, 1, __ATOMIC_RELAXED);
  int held = 0;
  for (nfds_t i = 0; i < count; ++i) {
    copy[i] = fds[i];
    int bell = bell_of(fds[i].fd);
    if (bell >= 0) {
      /* The channel itself while only it has URBs out: what is there to
       * reap keeps it readable, however the bell was drained. */
      struct urb_channel *channel = channels[fds[i].fd];
      copy[i].fd = channel != NULL && channel->outstanding == 0
                       ? channel->socket
                       : bell;
      copy[i].events = (fds[i].events & (POLLIN | POLLOUT)) ? POLLIN : 0;
      held |= (is_held(fds[i].fd) && copy[i].events != 0) || is_gone(fds[i].fd);
    }
  }
  return held;
}

/* How many descriptors are ready. */
static int ring_out(struct pollfd *fds, const struct pollfd *copy,
                    nfds_t count) {
  int ready_count = 0;
  for (nfds_t i = 0; i < count; ++i) {
    if (bell_of(fds[i].fd) < 0) {
      fds[i].revents = copy[i].revents;
    } else {
      short ready = copy[i].revents;
      if (is_held(fds[i].fd))
        ready |= POLLIN;
      if (is_gone(fds[i].fd))
        ready |= POLLERR | POLLHUP;
      fds[i].revents = (short)(((ready & POLLIN)
                                    ? (fds[i].events & (POLLIN | POLLOUT))
                                    : 0) |
                               (ready & (POLLERR | POLLHUP | POLLNVAL)));
    }
    ready_count += fds[i].revents != 0;
  }
  return ready_count;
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
  int held = ring_in(fds, copy, count);
  int result = next(copy, count, held ? 0 : timeout);
  int ready = ring_out(fds, copy, count);
  if (copy != stack)
    free(copy);
  return result < 0 ? result : ready;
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
  static const struct timespec at_once = {0, 0};
  int held = ring_in(fds, copy, count);
  int result = next(copy, count, held ? &at_once : timeout, mask);
  int ready = ring_out(fds, copy, count);
  if (copy != stack)
    free(copy);
  return result < 0 ? result : ready;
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

// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * Preloaded into USB hosts of the testbed, ahead of umockdev's own preload
 * library: opens and closes of device nodes happen one at a time in the
 * process, as the kernel's file table makes them safe to do at once.
 *
 * umockdev's preload library records each device node a process opens in a
 * table it changes without a lock, so two threads that open device nodes
 * at the same moment (libirecovery opens each new device on a thread of its
 * own) can both take the same slot; the descriptor that loses it is then
 * not emulated, its ioctls fail with ENOTTY, and the host never sees the
 * device. No real bus behaves so.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

#define TRACKED_FDS 4096

static pthread_mutex_t node_lock = PTHREAD_MUTEX_INITIALIZER;
/* Descriptors of device nodes opened here, written under node_lock. */
static volatile unsigned char tracked[TRACKED_FDS];

static int is_device_node(const char *path) {
  return path != NULL && strncmp(path, "/dev/", 5) == 0;
}

static void track(int fd) {
  if (fd >= 0 && fd < TRACKED_FDS)
    tracked[fd] = 1;
}

static mode_t mode_argument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

#define NEXT(name, type) ((type)dlsym(RTLD_NEXT, name))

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
  int result = next(fd);
  pthread_mutex_unlock(&node_lock);
  return result;
}

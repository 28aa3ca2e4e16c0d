// SPDX-License-Identifier: LGPL-2.1-or-later
// Loaded before the C library into a command under test: a file system
// that will not set modification times, as a network share or a FAT
// stick may be. Every futimens fails with EPERM.
#include <errno.h>
#include <sys/stat.h>

int futimens(int fd, const struct timespec times[2]) {
  (void)fd;
  (void)times;
  errno = EPERM;
  return -1;
}

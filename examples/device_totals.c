// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * A minimal libLumafex host, in C: waits for a device to attach, shows its
 * name and the totals of its file tree, and stops.
 *
 * The event function runs on the thread that called device_connect, inside
 * its run loop; stopping that run loop makes device_connect return.
 *
 * Build it against an installed libLumafex with either
 *   cc device_totals.c $(pkg-config --cflags --libs Lumafex) -o device_totals
 * or CMake: find_package(Lumafex) and the target Lumafex::Lumafex (see
 * CMakeLists.txt beside this file).
 */
#include <stdio.h>
#include <string.h>

#include "Lumafex.h"
#include "LumafexRunLoop.h"

static int exit_status = 1;

static int on_device_event(int event, void *device) {
  const char *keys[] = {"DeviceName", "ProductType", NULL};
  char *values[] = {NULL, NULL, NULL}; /* one per key and a final null */
  void *files;
  int status = 0;
  AFCFileInfo_t totals;

  if (event != EVENT_DEVICE_CONNECT)
    return 0;

  GetDeviceInfo(device, keys, values);
  printf("attached: %s (%s)\n", values[0] ? values[0] : "unnamed",
         values[1] ? values[1] : "unknown product");
  FreeDeviceInfo(values);

  files = AFCCreateManager(device, &status);
  if (files == NULL) {
    printf("no file service (status %d)\n", status);
  } else {
    memset(&totals, 0, sizeof totals);
    status = AFCGetDirectoryInfoEx(files, "/", &totals);
    if (status == 0) {
      printf("/: %lld bytes in %u files and %u directories\n", totals.size,
             totals.file_count, totals.dir_count);
      exit_status = 0;
    } else {
      printf("AFCGetDirectoryInfoEx returned %d\n", status);
    }
    AFCDeleteManager(files);
  }

  CFRunLoopStop(CFRunLoopGetCurrent());
  return 0;
}

int main(void) {
  if (device_connect(on_device_event) != 0) {
    fprintf(stderr, "cannot register for device events\n");
    return 1;
  }
  return exit_status;
}

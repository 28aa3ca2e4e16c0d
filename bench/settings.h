// SPDX-License-Identifier: LGPL-2.1-or-later
// What a run is asked to do: full sizes by default, smaller ones for a
// quick look, and the bounds of every measuring loop.
//
// Environment: BENCH_QUICK=1 scales the sizes down; BENCH_ROUNDS=N sets the
// rounds per comparison; BENCH_ROW_SECONDS=S bounds each loop's time;
// BENCH_DIR=DIR holds the trees and files (default /dev/shm, else /tmp);
// BENCH_USBMUXD=debian or =master puts that real usbmuxd daemon between
// the hosts and the virtual device, its phones on the USB testbed
// (scripts/usbmuxd-private.sh runs it; as root). The trees then go under
// TMPDIR or /tmp: on the testbed the virtual device runs under umockdev's
// preload, which takes every file opened below /dev for a device node,
// keeps at most 50 and aborts beyond.
#ifndef LUMAFEX_BENCH_SETTINGS_H
#define LUMAFEX_BENCH_SETTINGS_H

#include <optional>
#include <string>

#include "measure.h"
#include "private_usbmuxd.h"

namespace lumafex_bench {

struct Settings {
  bool quick = false;
  RoundLimits limits;
  std::string scratch_parent;
  std::optional<lumafex_common::UsbmuxDaemon> usbmuxd;

  // Row 1: the single file.
  long long single_file_bytes() const {
    return quick ? 32LL << 20 : 256LL << 20;
  }
  // Row 2: the large tree and the small one for the memory comparison.
  long long summary_entries() const { return quick ? 10000 : 100000; }
  long long summary_small_entries() const { return quick ? 1000 : 10000; }
  // Row 3: small files in directories of this many.
  int copy_files() const { return quick ? 1000 : 10000; }
  int copy_directories() const { return quick ? 10 : 100; }
  // Row 4: local files.
  long long local_files() const { return quick ? 10000 : 100000; }
  // Row 5: attach and detach cycles; bring-ups per round.
  int attach_cycles() const { return quick ? 20 : 100; }
  int bring_ups() const { return quick ? 5 : 20; }
  // Rows P1 and P2: a tree of small files on a phone's link.
  int phone_files() const { return quick ? 500 : 2000; }
  int phone_directories() const { return quick ? 5 : 20; }
  // Row P3: one file each way on a phone's link.
  long long phone_file_bytes() const { return quick ? 16LL << 20 : 64LL << 20; }
  // Row 6: bytes per device.
  long long scale_file_bytes() const { return quick ? 8LL << 20 : 64LL << 20; }
};

const Settings &settings();

// Where the trees go when the virtual device is on its USB testbed:
// TMPDIR, or /tmp, never below /dev.
std::string tree_parent_beside_testbed();

// The path of this program and of the virtual device.
std::string self_path();
std::string vdevice_path();

} // namespace lumafex_bench

#endif

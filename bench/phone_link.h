// SPDX-License-Identifier: LGPL-2.1-or-later
// What the phone rows share: the phone's link, the least time a copy's
// requests can take on a link, and a copy timed with the requests the
// virtual device served for it.
#ifndef LUMAFEX_BENCH_PHONE_LINK_H
#define LUMAFEX_BENCH_PHONE_LINK_H

#include <string>
#include <vector>

#include "bench_device.h"
#include "link/link_timing.h"
#include "local_tree.h"
#include "measure.h"
#include "table.h"

namespace lumafex_bench {

// The virtual device's usb2 profile.
const lumafex_vdevice::LinkTiming &phone_link();

// The tree of rows P1 and P2 (small files of 4 to 64 KiB), and the one of
// row 3 (many smaller ones, up to 8 KiB).
TreeShape phone_tree();
TreeShape small_files();

// The least time `requests` requests moving these bytes can take on
// `link`: the device works on them one after another, the bytes go
// through the caps, and one round trip starts and ends it.
double floor_seconds(const lumafex_vdevice::LinkTiming &link,
                     long long requests, double bytes_from_device,
                     double bytes_to_device);

// Our times against that floor (its fraction of it, higher is better).
TableRow floor_row(const std::string &row, const std::string &measure,
                   const std::vector<double> &seconds, double floor,
                   double goal);

// Times `copy` into a destination removed before and after, outside the
// time, and keeps the requests the device served for it.
template <typename Copy>
double counted_copy(BenchDevice &device, const std::string &destination,
                    long long *requests, Copy copy) {
  remove_tree(destination);
  long long before = device.afc_requests();
  double started = now_seconds();
  copy();
  double seconds = now_seconds() - started;
  *requests = device.afc_requests() - before;
  remove_tree(destination);
  return seconds;
}

} // namespace lumafex_bench

#endif

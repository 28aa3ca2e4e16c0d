// SPDX-License-Identifier: LGPL-2.1-or-later
// Rows P4 and P5: tree copies on a phone's link with longer round trips
// (1 ms and 3 ms each way, as behind a hub or over Wi-Fi), and a tree of
// many small files, both ways. The virtual device runs the usb2 profile
// with the latency changed. Lumafex alone, against the floor of its own
// requests on that link: a client that waits for every answer takes
// minutes a round there (five round trips a file for a download).
#include <cstdio>
#include <string>

#include "Lumafex.h"
#include "bench_device.h"
#include "local_tree.h"
#include "phone_link.h"
#include "rows.h"
#include "settings.h"
#include "table.h"

namespace lumafex_bench {
namespace {

struct Goals {
  double download;
  double upload;
};

// Both copies of the tree at "/tree" (served) and `local_tree`, on a link
// with `latency_us` each way.
void copies_at(const char *row, BenchArea &area, const std::string &tree,
               const TreeTotals &totals, long long latency_us, Goals goals) {
  const Settings &s = settings();
  lumafex_vdevice::LinkTiming link = phone_link();
  link.latency_us = latency_us;
  BenchDevice vdevice(area, {"--link", "usb2", "--link-latency-us",
                             std::to_string(latency_us)});
  LibraryAfc afc(vdevice.device());
  const std::string local_tree = area.local("tree");
  const std::string down = area.local("down");
  const std::string up = area.served("up");
  const double bytes = static_cast<double>(totals.bytes);
  char label[160];
  std::snprintf(label, sizeof label, "%s, %lld µs each way", tree.c_str(),
                latency_us);
  std::fprintf(stderr, "row %s: %s\n", row, label);

  long long down_requests = 0, up_requests = 0;
  auto downloads =
      alternate({{"library",
                  [&] {
                    return counted_copy(vdevice, down, &down_requests, [&] {
                      check(AFCDownloadDir(afc.get(), "/tree", down.c_str(),
                                           nullptr, nullptr),
                            "AFCDownloadDir");
                    });
                  }}},
                s.limits, false);
  print_row(
      floor_row(row, std::string("download ") + label + " (s)", downloads[0],
                floor_seconds(link, down_requests, bytes, 0), goals.download));
  auto uploads =
      alternate({{"library",
                  [&] {
                    return counted_copy(vdevice, up, &up_requests, [&] {
                      check(AFCUploadDir(afc.get(), local_tree.c_str(), "/up",
                                         nullptr, nullptr),
                            "AFCUploadDir");
                    });
                  }}},
                s.limits, false);
  print_row(floor_row(row, std::string("upload ") + label + " (s)", uploads[0],
                      floor_seconds(link, up_requests, 0, bytes),
                      goals.upload));
}

// The tree both sides hold, made anew.
TreeTotals make_trees(BenchArea &area, const TreeShape &shape) {
  remove_tree(area.served("tree"));
  remove_tree(area.local("tree"));
  TreeTotals totals = make_tree(area.served("tree"), shape);
  make_tree(area.local("tree"), shape);
  return totals;
}

std::string tree_label(const TreeTotals &totals, const TreeShape &shape) {
  char label[128];
  std::snprintf(label, sizeof label,
                "%lld files (%d–%d KiB, %.0f MB) in %lld dirs", totals.files,
                shape.min_bytes / 1024, shape.max_bytes / 1024,
                static_cast<double>(totals.bytes) / 1e6, totals.dirs);
  return label;
}

// Both copies of a tree of `shape` on a link with `latency_us` each way.
// Each row runs in a process of its own: the library keeps one event
// callback per process, so one virtual device is all a row can attach.
void tree_copies(const char *row, const char *label, const TreeShape &shape,
                 long long latency_us, Goals goals) {
  BenchArea area(label);
  const TreeTotals totals = make_trees(area, shape);
  copies_at(row, area, tree_label(totals, shape), totals, latency_us, goals);
}

} // namespace

void phone_hub_row() {
  tree_copies("P4", "hub", phone_tree(), 1000, {0.90, 0.90});
}
void phone_wifi_row() {
  tree_copies("P4", "wifi", phone_tree(), 3000, {0.85, 0.90});
}
void small_files_phone_row() {
  tree_copies("P5", "small", small_files(), 250, {0.80, 0.85});
}
void small_files_wifi_row() {
  tree_copies("P5", "small-wifi", small_files(), 3000, {0.60, 0});
}

} // namespace lumafex_bench

// SPDX-License-Identifier: LGPL-2.1-or-later
// Row 3: a tree of many small files downloaded and uploaded whole, by the
// library with and without a progress function, by libimobiledevice
// directly with the same requests, and by appium-ios-device.
//
// Each file costs a few short round trips, so a copy is at the mercy of
// every burst of load on a shared machine. The library and the direct
// baseline therefore take turns on each top directory of the tree (each a
// whole-tree copy of its own); appium-ios-device, which starts a process
// per copy, takes turns with the library on the whole tree.
#include <cstdio>
#include <stdexcept>

#include "Lumafex.h"
#include "appium_peer.h"
#include "bench_device.h"
#include "direct_afc.h"
#include "rows.h"
#include "settings.h"
#include "table.h"

namespace lumafex_bench {
namespace {

int count_files(long long, long long, void *context) {
  ++*static_cast<long long *>(context);
  return 0;
}

// Times `copy` into a destination removed before and after, outside the
// time.
template <typename Copy>
double fresh_copy(const std::string &destination, Copy copy) {
  remove_tree(destination);
  double started = now_seconds();
  copy();
  double seconds = now_seconds() - started;
  remove_tree(destination);
  return seconds;
}

std::string top_dir(int slice) {
  char name[32];
  std::snprintf(name, sizeof name, "/t%04d", slice);
  return name;
}

TableRow not_run_row(const std::string &measure, const std::string &why) {
  TableRow row;
  row.row = "3";
  row.measure = measure;
  row.baseline = "appium-ios-device (npm)";
  row.theirs = "not run: " + why;
  return row;
}

} // namespace

void tree_copy_row() {
  const Settings &s = settings();
  BenchArea area("copy");
  TreeShape shape;
  shape.top_dirs = s.copy_directories();
  shape.sub_dirs = 0;
  shape.files_per_leaf = s.copy_files() / s.copy_directories();
  shape.max_bytes = 8192;
  std::fprintf(stderr, "row 3: making trees of %d small files\n",
               s.copy_files());
  TreeTotals totals = make_tree(area.served("tree"), shape);
  make_tree(area.local("tree"), shape);
  const double files = static_cast<double>(totals.files);
  const int slices = shape.top_dirs;

  BenchDevice vdevice(area, {});
  LibraryAfc afc(vdevice.device());
  DirectAfc direct(kBenchUdid);
  AppiumPeer appium;

  // Downloads go below local/down, uploads below /up on the device.
  const std::string down = area.local("down");
  const std::string up = area.served("up");
  make_directories(down);
  make_directories(up);
  const std::string local_tree = area.local("tree");
  long long reports = 0;
  auto download = [&](bool progress) {
    return [&, progress](int slice) {
      std::string from = "/tree" + top_dir(slice);
      std::string to = down + top_dir(slice);
      return fresh_copy(to, [&] {
        check(AFCDownloadDir(afc.get(), from.c_str(), to.c_str(),
                             progress ? count_files : nullptr, &reports),
              "AFCDownloadDir");
      });
    };
  };
  auto direct_download = [&](bool measure_first) {
    return [&, measure_first](int slice) {
      std::string to = down + top_dir(slice);
      return fresh_copy(to, [&] {
        check(direct.download_tree("/tree" + top_dir(slice), to, measure_first),
              "direct download");
      });
    };
  };
  auto upload = [&](bool progress) {
    return [&, progress](int slice) {
      std::string from = local_tree + top_dir(slice);
      std::string to = "/up" + top_dir(slice);
      return fresh_copy(up + top_dir(slice), [&] {
        check(AFCUploadDir(afc.get(), from.c_str(), to.c_str(),
                           progress ? count_files : nullptr, &reports),
              "AFCUploadDir");
      });
    };
  };
  auto direct_upload = [&](int slice) {
    return fresh_copy(up + top_dir(slice), [&] {
      check(direct.upload_tree(local_tree + top_dir(slice),
                               "/up" + top_dir(slice)),
            "direct upload");
    });
  };

  std::fprintf(stderr, "row 3: tree downloads\n");
  auto down_times =
      alternate_slices({{"library", download(false)},
                        {"direct", direct_download(false)},
                        {"direct measuring first", direct_download(true)},
                        {"library with progress", download(true)}},
                       slices, s.limits);
  std::fprintf(stderr, "row 3: tree uploads\n");
  auto up_times = alternate_slices({{"direct", direct_upload},
                                    {"library", upload(false)},
                                    {"library with progress", upload(true)}},
                                   slices, s.limits);

  char label[96];
  std::snprintf(label, sizeof label, "%lld files (0–8 KiB) in %lld dirs",
                totals.files, totals.dirs);
  const std::string tree = label;
  auto row = [&](const std::string &measure, const std::vector<double> &ours,
                 const std::string &baseline, const std::vector<double> &theirs,
                 double goal) {
    print_row(comparison_row("3", measure, rates(files, ours), baseline,
                             rates(files, theirs), Unit::per_second, goal));
  };
  row("download " + tree + " (files/s)", down_times[0],
      "libimobiledevice direct", down_times[1], 0.95);
  row("download with progress (files/s)", down_times[3],
      "libimobiledevice direct, measuring first", down_times[2], 0.95);
  row("upload " + tree + " (files/s)", up_times[1], "libimobiledevice direct",
      up_times[0], 0.95);
  row("upload with progress (files/s)", up_times[2], "libimobiledevice direct",
      up_times[0], 0.95);

  // appium-ios-device, against the library copying the whole tree in one
  // call.
  const std::string whole_down = area.local("whole");
  const std::string whole_up = area.served("whole");
  for (const char *mode : {"pull", "push"}) {
    bool pull = std::string(mode) == "pull";
    std::string measure =
        std::string(pull ? "download " : "upload ") + tree + " (files/s)";
    if (!appium.available()) {
      print_row(not_run_row(measure, appium.why_not()));
      continue;
    }
    auto peer = [&, pull] {
      remove_tree(pull ? whole_down : whole_up);
      double seconds =
          pull ? appium.copy("pull", kBenchUdid, "/tree", whole_down)
               : appium.copy("push", kBenchUdid, local_tree, "/whole");
      remove_tree(pull ? whole_down : whole_up);
      return seconds;
    };
    auto ours = [&, pull] {
      return pull ? fresh_copy(whole_down,
                               [&] {
                                 check(AFCDownloadDir(afc.get(), "/tree",
                                                      whole_down.c_str(),
                                                      nullptr, nullptr),
                                       "AFCDownloadDir");
                               })
                  : fresh_copy(whole_up, [&] {
                      check(AFCUploadDir(afc.get(), local_tree.c_str(),
                                         "/whole", nullptr, nullptr),
                            "AFCUploadDir");
                    });
    };
    try {
      std::fprintf(stderr, "row 3: appium-ios-device %s\n", mode);
      auto times = alternate({{"library", ours}, {"appium", peer}}, s.limits);
      row(measure, times[0], "appium-ios-device (npm)", times[1], 0);
    } catch (const std::exception &error) {
      std::fprintf(stderr, "row 3: %s\n", error.what());
      print_row(not_run_row(measure, appium.why_not()));
    }
  }
}

} // namespace lumafex_bench

// Row 3: a tree of many small files downloaded and uploaded whole, by the
// library with and without a progress function, by libimobiledevice
// directly with the same requests, and by appium-ios-device.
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

// Times `copy` into a destination made fresh (and removed) outside the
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

  BenchDevice vdevice(area, {});
  LibraryAfc afc(vdevice.device());
  DirectAfc direct(kBenchUdid);
  AppiumPeer appium;

  const std::string down = area.local("down");
  long long reports = 0;
  std::vector<Contender> downloads = {
      {"library",
       [&] {
         return fresh_copy(down, [&] {
           check(AFCDownloadDir(afc.get(), "/tree", down.c_str(), nullptr,
                                nullptr),
                 "AFCDownloadDir");
         });
       }},
      {"direct",
       [&] {
         return fresh_copy(down, [&] {
           check(direct.download_tree("/tree", down, false), "direct copy");
         });
       }},
      {"direct measuring first",
       [&] {
         return fresh_copy(down, [&] {
           check(direct.download_tree("/tree", down, true), "direct copy");
         });
       }},
      {"library with progress", [&] {
         return fresh_copy(down, [&] {
           check(AFCDownloadDir(afc.get(), "/tree", down.c_str(), count_files,
                                &reports),
                 "AFCDownloadDir");
         });
       }}};
  if (appium.available()) {
    try {
      fresh_copy(down, [&] { appium.copy("pull", kBenchUdid, "/tree", down); });
      downloads.push_back({"appium", [&] {
                             remove_tree(down);
                             double seconds =
                                 appium.copy("pull", kBenchUdid, "/tree", down);
                             remove_tree(down);
                             return seconds;
                           }});
    } catch (const std::exception &error) {
      std::fprintf(stderr, "row 3: %s\n", error.what());
    }
  }
  std::fprintf(stderr, "row 3: tree downloads\n");
  auto down_times = alternate(downloads, s.limits);

  const std::string up = area.served("up");
  std::vector<Contender> uploads = {
      {"direct",
       [&] {
         return fresh_copy(up, [&] {
           check(direct.upload_tree(area.local("tree"), "/up"),
                 "direct upload");
         });
       }},
      {"library",
       [&] {
         return fresh_copy(up, [&] {
           check(AFCUploadDir(afc.get(), area.local("tree").c_str(), "/up",
                              nullptr, nullptr),
                 "AFCUploadDir");
         });
       }},
      {"library with progress", [&] {
         return fresh_copy(up, [&] {
           check(AFCUploadDir(afc.get(), area.local("tree").c_str(), "/up",
                              count_files, &reports),
                 "AFCUploadDir");
         });
       }}};

  bool appium_pushes = false;
  if (appium.available()) {
    try {
      fresh_copy(up, [&] {
        appium.copy("push", kBenchUdid, area.local("tree"), "/up");
      });
      appium_pushes = true;
      uploads.push_back({"appium", [&] {
                           remove_tree(up);
                           double seconds = appium.copy(
                               "push", kBenchUdid, area.local("tree"), "/up");
                           remove_tree(up);
                           return seconds;
                         }});
    } catch (const std::exception &error) {
      std::fprintf(stderr, "row 3: %s\n", error.what());
    }
  }
  std::fprintf(stderr, "row 3: tree uploads\n");
  auto up_times = alternate(uploads, s.limits);

  char label[96];
  std::snprintf(label, sizeof label, "%lld files (0–8 KiB) in %lld dirs",
                totals.files, totals.dirs);
  std::string tree = label;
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
  if (down_times.size() > 4)
    row("download " + tree + " (files/s)", down_times[0],
        "appium-ios-device (npm)", down_times[4], 0);
  else
    print_row(not_run_row("download " + tree, appium.why_not()));
  row("upload " + tree + " (files/s)", up_times[1], "libimobiledevice direct",
      up_times[0], 0.95);
  row("upload with progress (files/s)", up_times[2], "libimobiledevice direct",
      up_times[0], 0.95);
  if (appium_pushes)
    row("upload " + tree + " (files/s)", up_times[1], "appium-ios-device (npm)",
        up_times[3], 0);
  else
    print_row(not_run_row("upload " + tree, appium.why_not()));
}

} // namespace lumafex_bench

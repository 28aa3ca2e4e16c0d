// SPDX-License-Identifier: LGPL-2.1-or-later
// Rows P1 to P3: what a user feels, on a phone's link. The virtual device
// runs with --link usb2 (link_timing.h: latency each way, the device's
// work per request, the measured bandwidths), so a copy's time is mostly
// its requests' round trips and the bytes at the cap, as on a phone.
//
// Each row also counts the requests each side made (the virtual device's
// afc-requests) and sets the time against the floor of those requests on
// this link: the device works on them one after another, the bytes go
// through the cap, and one round trip starts and ends it.
#include <cstdio>
#include <stdexcept>

#include "Lumafex.h"
#include "appium_peer.h"
#include "bench_device.h"
#include "direct_afc.h"
#include "link/link_timing.h"
#include "phone_link.h"
#include "rows.h"
#include "settings.h"
#include "table.h"

namespace lumafex_bench {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;

std::string printed(const char *format, double a, double b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Requests per item of ours against theirs (fewer is better).
TableRow requests_row(const std::string &row, const std::string &measure,
                      long long ours, const std::string &baseline,
                      long long theirs, double items, const char *item) {
  TableRow result;
  result.row = row;
  result.measure = measure;
  result.ours = printed("%.2f a ", ours / items) + item +
                printed(" (%.0f)", static_cast<double>(ours));
  result.baseline = baseline;
  result.theirs = printed("%.2f a ", theirs / items) + item +
                  printed(" (%.0f)", static_cast<double>(theirs));
  result.ratio = printed("%.3f", static_cast<double>(theirs) / ours);
  result.goal = "—";
  return result;
}

TableRow not_run_row(const std::string &row, const std::string &measure,
                     const std::string &why) {
  TableRow result;
  result.row = row;
  result.measure = measure;
  result.baseline = "appium-ios-device (npm)";
  result.theirs = "not run: " + why;
  return result;
}

void tree_rows(BenchArea &area, BenchDevice &vdevice, LibraryAfc &afc,
               DirectAfc &direct, const TreeTotals &totals) {
  const Settings &s = settings();
  AppiumPeer appium;
  const std::string local_tree = area.local("tree");
  const std::string down = area.local("down");
  const std::string up = area.served("up");
  const double files = static_cast<double>(totals.files);
  const double bytes = static_cast<double>(totals.bytes);
  long long ours_down = 0, direct_down = 0, appium_down = 0;
  long long ours_up = 0, direct_up = 0, appium_up = 0;

  std::vector<Contender> downloads = {
      {"library",
       [&] {
         return counted_copy(vdevice, down, &ours_down, [&] {
           check(AFCDownloadDir(afc.get(), "/tree", down.c_str(), nullptr,
                                nullptr),
                 "AFCDownloadDir");
         });
       }},
      {"direct", [&] {
         return counted_copy(vdevice, down, &direct_down, [&] {
           check(direct.download_tree("/tree", down, false), "direct download");
         });
       }}};
  std::vector<Contender> uploads = {
      {"library",
       [&] {
         return counted_copy(vdevice, up, &ours_up, [&] {
           check(AFCUploadDir(afc.get(), local_tree.c_str(), "/up", nullptr,
                              nullptr),
                 "AFCUploadDir");
         });
       }},
      {"direct", [&] {
         return counted_copy(vdevice, up, &direct_up, [&] {
           check(direct.upload_tree(local_tree, "/up"), "direct upload");
         });
       }}};
  if (appium.available()) {
    downloads.push_back({"appium", [&] {
                           double seconds = 0;
                           counted_copy(vdevice, down, &appium_down, [&] {
                             seconds =
                                 appium.copy("pull", kBenchUdid, "/tree", down);
                           });
                           return seconds;
                         }});
    uploads.push_back({"appium", [&] {
                         double seconds = 0;
                         counted_copy(vdevice, up, &appium_up, [&] {
                           seconds = appium.copy("push", kBenchUdid, local_tree,
                                                 "/up");
                         });
                         return seconds;
                       }});
  }

  char label[96];
  std::snprintf(label, sizeof label,
                "%lld files (4–64 KiB, %.0f MB) in %lld dirs, phone link",
                totals.files, bytes / 1e6, totals.dirs);
  const std::string tree = label;
  for (bool download : {true, false}) {
    const std::string row = download ? "P1" : "P2";
    const std::string what = std::string(download ? "download " : "upload ");
    std::fprintf(stderr, "row %s: tree %ss\n", row.c_str(),
                 download ? "download" : "upload");
    std::vector<std::vector<double>> times;
    try {
      times = alternate(download ? downloads : uploads, s.limits);
    } catch (const std::exception &error) {
      // appium-ios-device is the one that fails on its own; the others
      // are measured again without it.
      std::fprintf(stderr, "row %s: %s\n", row.c_str(), error.what());
      auto &contenders = download ? downloads : uploads;
      if (contenders.size() < 3)
        throw;
      contenders.pop_back();
      times = alternate(contenders, s.limits);
    }
    print_row(comparison_row(row, what + tree + " (files/s)",
                             rates(files, times[0]), "libimobiledevice direct",
                             rates(files, times[1]), Unit::per_second, 2.5));
    if (times.size() > 2)
      print_row(comparison_row(row, what + "(files/s)", rates(files, times[0]),
                               "appium-ios-device (npm)",
                               rates(files, times[2]), Unit::per_second,
                               download ? 3.0 : 0));
    else
      print_row(not_run_row(row, what + "(files/s)",
                            appium.available() ? "it failed; see the log"
                                               : appium.why_not()));
    long long ours = download ? ours_down : ours_up;
    print_row(requests_row(row, what + "requests", ours,
                           "libimobiledevice direct",
                           download ? direct_down : direct_up, files, "file"));
    if (times.size() > 2)
      print_row(
          requests_row(row, what + "requests", ours, "appium-ios-device (npm)",
                       download ? appium_down : appium_up, files, "file"));
    print_row(floor_row(row, what + "time (s)", times[0],
                        floor_seconds(phone_link(), ours, download ? bytes : 0,
                                      download ? 0 : bytes),
                        0));
  }
}

void file_rows(BenchArea &area, BenchDevice &vdevice, LibraryAfc &afc,
               DirectAfc &direct) {
  const Settings &s = settings();
  const long long size = s.phone_file_bytes();
  const double mib = static_cast<double>(size) / kMiB;
  const std::string down = area.local("file.bin");
  const std::string source = area.local("source.bin");
  long long ours_get = 0, direct_get = 0, ours_put = 0, direct_put = 0;
  std::fprintf(stderr, "row P3: %.0f MiB each way\n", mib);
  auto get = alternate({{"library",
                         [&] {
                           return counted_copy(vdevice, down, &ours_get, [&] {
                             check(AFCGetFile(afc.get(), "/file.bin",
                                              down.c_str(), nullptr, nullptr),
                                   "AFCGetFile");
                           });
                         }},
                        {"direct",
                         [&] {
                           return counted_copy(vdevice, down, &direct_get, [&] {
                             check(direct.get_file("/file.bin", down),
                                   "direct download");
                           });
                         }}},
                       s.limits);
  auto put = alternate(
      {{"library",
        [&] {
          return counted_copy(vdevice, area.served("put.bin"), &ours_put, [&] {
            check(AFCPutFile(afc.get(), source.c_str(), "/put.bin", nullptr,
                             nullptr),
                  "AFCPutFile");
          });
        }},
       {"direct",
        [&] {
          return counted_copy(
              vdevice, area.served("put.bin"), &direct_put, [&] {
                check(direct.put_file(source, "/put.bin"), "direct upload");
              });
        }}},
      s.limits);

  const std::string file = printed("%.0f MiB", mib);
  const auto &link = phone_link();
  const double cap_from = link.from_device_bytes_per_second / kMiB;
  const double cap_to = link.to_device_bytes_per_second / kMiB;
  std::vector<double> from_cap(get[0].size(), cap_from);
  std::vector<double> to_cap(put[0].size(), cap_to);
  print_row(comparison_row("P3",
                           "download " + file + " (AFCGetFile), phone link",
                           rates(mib, get[0]), "the link's cap from the device",
                           from_cap, Unit::mebibytes_per_second, 0.95));
  print_row(comparison_row("P3", "download (MiB/s)", rates(mib, get[0]),
                           "libimobiledevice direct", rates(mib, get[1]),
                           Unit::mebibytes_per_second, 0));
  print_row(requests_row("P3", "download requests", ours_get,
                         "libimobiledevice direct", direct_get, mib, "MiB"));
  print_row(comparison_row("P3", "upload " + file + " (AFCPutFile), phone link",
                           rates(mib, put[0]), "the link's cap to the device",
                           to_cap, Unit::mebibytes_per_second, 0.95));
  print_row(comparison_row("P3", "upload (MiB/s)", rates(mib, put[0]),
                           "libimobiledevice direct", rates(mib, put[1]),
                           Unit::mebibytes_per_second, 0));
  print_row(requests_row("P3", "upload requests", ours_put,
                         "libimobiledevice direct", direct_put, mib, "MiB"));
}

} // namespace

void phone_row() {
  const Settings &s = settings();
  BenchArea area("phone");
  const TreeShape shape = phone_tree();
  std::fprintf(stderr, "row P: making trees of %d files\n", s.phone_files());
  TreeTotals totals = make_tree(area.served("tree"), shape);
  make_tree(area.local("tree"), shape);
  make_directories(area.served("up"));
  write_file(area.served("file.bin"), s.phone_file_bytes());
  write_file(area.local("source.bin"), s.phone_file_bytes());

  BenchDevice vdevice(area, {"--link", "usb2"});
  LibraryAfc afc(vdevice.device());
  DirectAfc direct(kBenchUdid);
  tree_rows(area, vdevice, afc, direct, totals);
  file_rows(area, vdevice, afc, direct);
}

} // namespace lumafex_bench

// SPDX-License-Identifier: LGPL-2.1-or-later
// Row D1: the phone rows through the real usbmuxd daemons, beside the same
// rows on the virtual device's own usbmuxd stand-in. On a user's machine
// every byte passes through the daemon (which copies it between the
// client's socket and USB in reads of 16 KiB and writes of up to 48 KiB,
// with a window and acknowledgements of its own); here the phone's link
// (--link usb2) paces its USB transfers.
//
// For each road: a tree of small files and one of many smaller ones, both
// ways, and two files each way; the library against libimobiledevice
// called directly, taking turns. The file copies also count the CPU they
// cost the host and the daemon together. The parent then sets each ratio
// over direct through a daemon against the same ratio on the stand-in:
// the daemon must not eat what the library gains.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "Lumafex.h"
#include "bench_device.h"
#include "direct_afc.h"
#include "phone_link.h"
#include "roads.h"
#include "rows.h"
#include "settings.h"
#include "table.h"

namespace lumafex_bench {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * kMiB;
constexpr char kRow[] = "D1";
// Through a daemon, each ratio over direct at least this much of the same
// ratio on the stand-in.
constexpr double kKeptOfStandIn = 0.90;

std::string printed(const char *format, double a, double b = 0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// One copy both clients make, the library first.
struct CopyCase {
  std::string name;    // the key the parent matches across roads
  std::string measure; // what the table says it is
  bool file = false;   // one file: MiB/s, the link's cap and the CPU
  bool download = true;
  double amount = 0;        // files, or MiB for a file
  double goal = 0;          // over direct; 0 for none
  double link_goal = 0;     // of the link's cap, for a file
  std::string destination;  // removed before and after every copy
  std::function<int()> ours;
  std::function<int()> direct;
};

std::string tree_measure(const char *way, const TreeTotals &totals,
                         const TreeShape &shape) {
  char text[160];
  std::snprintf(text, sizeof text, "%s %lld files (%d–%d KiB, %.0f MB) in %lld dirs",
                way, totals.files, shape.min_bytes / 1024,
                shape.max_bytes / 1024, static_cast<double>(totals.bytes) / 1e6,
                totals.dirs);
  return text;
}

TableRow cpu_row(const std::string &measure, const std::vector<double> &ours,
                 const std::vector<double> &theirs) {
  TableRow row;
  row.row = kRow;
  row.measure = measure;
  row.ours = format_spread(spread_of(ours), Unit::plain) + " CPU s/GiB";
  row.baseline = "libimobiledevice direct";
  row.theirs = format_spread(spread_of(theirs), Unit::plain) + " CPU s/GiB";
  // A ratio of costs, as in row 8: lower is better.
  row.ratio = format_spread(spread_of(ratios(ours, theirs)), Unit::plain);
  row.goal = "—";
  return row;
}

void measure_case(const CopyCase &copy, BenchDevice &vdevice,
                  const std::string &road) {
  const Settings &s = settings();
  // The CPU of this process (the host's threads) and of the daemon.
  auto cpu_now = [&] {
    return cpu_seconds(getpid()) + vdevice.daemon_cpu_seconds();
  };
  std::vector<double> ours_cpu, direct_cpu;
  auto timed = [&](const std::function<int()> &run, const char *who,
                   std::vector<double> *cpu) {
    remove_tree(copy.destination);
    double cpu_before = cpu_now();
    double started = now_seconds();
    check(run(), copy.name + " (" + who + ")");
    double seconds = now_seconds() - started;
    if (copy.file)
      cpu->push_back((cpu_now() - cpu_before) / (copy.amount * kMiB / kGiB));
    remove_tree(copy.destination);
    return seconds;
  };
  std::fprintf(stderr, "row %s: %s via %s\n", kRow, copy.measure.c_str(),
               road.c_str());
  // No warm-up round: the order turns every round, and the large copies
  // through a slow daemon take minutes.
  auto times = alternate(
      {{"library", [&] { return timed(copy.ours, "library", &ours_cpu); }},
       {"direct", [&] { return timed(copy.direct, "direct", &direct_cpu); }}},
      s.limits, false);
  const Unit unit = copy.file ? Unit::mebibytes_per_second : Unit::per_second;
  const std::string per = copy.file ? " (MiB/s)" : " (files/s)";
  TableRow row = comparison_row(kRow, copy.measure + ", via " + road + per,
                                rates(copy.amount, times[0]),
                                "libimobiledevice direct",
                                rates(copy.amount, times[1]), unit, copy.goal);
  emit_line(copy.name, row);
  emit_figure(copy.name, spread_of(ratios(times[1], times[0])).median);
  if (!copy.file)
    return;
  const auto &link = phone_link();
  double cap = (copy.download ? link.from_device_bytes_per_second
                              : link.to_device_bytes_per_second) /
               kMiB;
  emit_line(copy.name,
            comparison_row(kRow, copy.measure + ", via " + road + ", of the link",
                           rates(copy.amount, times[0]),
                           copy.download ? "the link's cap from the device"
                                         : "the link's cap to the device",
                           std::vector<double>(times[0].size(), cap),
                           Unit::mebibytes_per_second, copy.link_goal));
  emit_line(copy.name,
            cpu_row("host + daemon CPU per GiB, " + copy.measure + ", via " +
                        road,
                    ours_cpu, direct_cpu));
}

void measure_this_road() {
  const Settings &s = settings();
  const std::string road = this_road_label();
  BenchArea area("daemon-phone");
  const TreeShape phone = phone_tree();
  const TreeShape small = small_files();
  std::fprintf(stderr, "row %s: making the trees and files\n", kRow);
  TreeTotals phone_totals = make_tree(area.served("tree"), phone);
  make_tree(area.local("tree"), phone);
  TreeTotals small_totals = make_tree(area.served("small"), small);
  make_tree(area.local("small"), small);
  const long long sizes[] = {s.phone_file_bytes(), s.single_file_bytes()};
  for (long long size : sizes) {
    std::string mib = std::to_string(size >> 20);
    write_file(area.served("file-" + mib + ".bin"), size);
    write_file(area.local("source-" + mib + ".bin"), size);
  }

  BenchDevice vdevice(area, {"--link", "usb2"});
  LibraryAfc afc(vdevice.device());
  DirectAfc direct(kBenchUdid);
  const std::string down = area.local("down");

  std::vector<CopyCase> cases;
  struct Tree {
    const char *key;
    const char *device_path;
    TreeTotals totals;
    TreeShape shape;
  };
  for (const Tree &tree : {Tree{"tree", "/tree", phone_totals, phone},
                           Tree{"small-files", "/small", small_totals, small}}) {
    const std::string device_path = tree.device_path;
    const std::string local = area.local(device_path.substr(1));
    const double files = static_cast<double>(tree.totals.files);
    CopyCase get;
    get.name = std::string(tree.key) + "-download";
    get.measure = tree_measure("download", tree.totals, tree.shape);
    get.amount = files;
    get.goal = std::string(tree.key) == "tree" ? 3.0 : 0;
    get.destination = down;
    get.ours = [&afc, device_path, down] {
      return AFCDownloadDir(afc.get(), device_path.c_str(), down.c_str(),
                            nullptr, nullptr);
    };
    get.direct = [&direct, device_path, down] {
      return direct.download_tree(device_path, down, false);
    };
    cases.push_back(get);
    CopyCase put;
    put.name = std::string(tree.key) + "-upload";
    put.measure = tree_measure("upload", tree.totals, tree.shape);
    put.download = false;
    put.amount = files;
    put.destination = area.served("up");
    put.ours = [&afc, local] {
      return AFCUploadDir(afc.get(), local.c_str(), "/up", nullptr, nullptr);
    };
    put.direct = [&direct, local] { return direct.upload_tree(local, "/up"); };
    cases.push_back(put);
  }
  for (long long size : sizes) {
    const std::string mib = std::to_string(size >> 20);
    const std::string device_file = "/file-" + mib + ".bin";
    const std::string source = area.local("source-" + mib + ".bin");
    const std::string local_file = area.local("file.bin");
    CopyCase get;
    get.name = "get-" + mib + "MiB";
    get.measure = "download " + mib + " MiB (AFCGetFile)";
    get.file = true;
    get.amount = static_cast<double>(size) / kMiB;
    get.link_goal = size == s.single_file_bytes() ? 0.95 : 0;
    get.destination = local_file;
    get.ours = [&afc, device_file, local_file] {
      return AFCGetFile(afc.get(), device_file.c_str(), local_file.c_str(),
                        nullptr, nullptr);
    };
    get.direct = [&direct, device_file, local_file] {
      return direct.get_file(device_file, local_file);
    };
    cases.push_back(get);
    CopyCase put = get;
    put.name = "put-" + mib + "MiB";
    put.measure = "upload " + mib + " MiB (AFCPutFile)";
    put.download = false;
    put.destination = area.served("put.bin");
    put.ours = [&afc, source] {
      return AFCPutFile(afc.get(), source.c_str(), "/put.bin", nullptr,
                        nullptr);
    };
    put.direct = [&direct, source] { return direct.put_file(source, "/put.bin"); };
    cases.push_back(put);
  }
  for (const CopyCase &copy : cases)
    measure_case(copy, vdevice, road);
}

} // namespace

int usbmuxd_phone_child(const std::vector<std::string> &) {
  return road_child(measure_this_road);
}

void usbmuxd_phone_row() {
  RoadResults roads = run_roads("usbmuxd-phone-road", stand_in_and_daemons());
  print_skipped(roads, kRow, "the phone rows");
  const RoadResult &stand_in = roads.front().second;
  // Case by case, every road's lines together, then each daemon's ratio
  // against the stand-in's.
  const std::vector<std::string> *cases = nullptr;
  for (const auto &entry : roads)
    if (!entry.second.cases.empty() && cases == nullptr)
      cases = &entry.second.cases;
  if (cases == nullptr)
    return;
  for (const std::string &name : *cases) {
    print_case(roads, name);
    auto standing = stand_in.figures.find(name);
    if (standing == stand_in.figures.end())
      continue;
    for (const auto &[road, result] : roads) {
      auto figure = result.figures.find(name);
      if (&result == &stand_in || figure == result.figures.end())
        continue;
      TableRow kept;
      kept.row = kRow;
      kept.measure = name + ": Lumafex / direct via " + road.label;
      kept.ours = printed("%.3f", figure->second);
      kept.baseline = "the same on the stand-in";
      kept.theirs = printed("%.3f", standing->second);
      double share = figure->second / standing->second;
      kept.ratio = printed("%.3f", share);
      kept.goal = printed("≥ %.2f: ", kKeptOfStandIn) +
                  (share >= kKeptOfStandIn ? "met" : "missed");
      print_row(kept);
    }
  }
}

} // namespace lumafex_bench

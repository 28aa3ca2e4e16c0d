// SPDX-License-Identifier: LGPL-2.1-or-later
// Row 8: the CPU the host spends per GiB it copies: the library against
// libimobiledevice called directly, both in this process, taking turns;
// one large file each way at no delay, and the tree of rows P1 and P2 each
// way at the phone link's pace. Most of it is the kernel's, per request
// and per copy of the bytes, so fewer and larger requests, and bytes
// touched once, are what lower it.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "Lumafex.h"
#include "bench_device.h"
#include "direct_afc.h"
#include "local_tree.h"
#include "phone_link.h"
#include "rows.h"
#include "settings.h"
#include "table.h"

namespace lumafex_bench {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// User and system time of this whole process.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `copy` and returns the CPU seconds per GiB it cost this process,
// and the real usbmuxd daemon in between if there is one (BENCH_USBMUXD).
template <typename Copy>
double cpu_per_gib(const BenchDevice &vdevice, double bytes, Copy copy) {
  double before = process_cpu_seconds() + vdevice.daemon_cpu_seconds();
  copy();
  double after = process_cpu_seconds() + vdevice.daemon_cpu_seconds();
  return (after - before) / (bytes / kGiB);
}

TableRow cpu_row(const std::string &measure, const std::vector<double> &ours,
                 const std::vector<double> &theirs, double goal) {
  TableRow row;
  row.row = "8";
  row.measure = measure;
  char text[64];
  Spread mine = spread_of(ours);
  std::snprintf(text, sizeof text, "%.2f CPU s/GiB (%.2f–%.2f)", mine.median,
                mine.min, mine.max);
  row.ours = text;
  row.baseline = "libimobiledevice direct";
  Spread other = spread_of(theirs);
  std::snprintf(text, sizeof text, "%.2f CPU s/GiB (%.2f–%.2f)", other.median,
                other.min, other.max);
  row.theirs = text;
  // Here the ratio is of costs: lower is better.
  Spread ratio = spread_of(ratios(ours, theirs));
  row.ratio = format_spread(ratio, Unit::plain);
  std::snprintf(text, sizeof text, "≤ %.2f: %s", goal,
                ratio.median <= goal ? "met" : "missed");
  row.goal = text;
  return row;
}

} // namespace

void host_cpu_row() {
  const Settings &s = settings();
  const long long size = s.single_file_bytes();
  const double bytes = static_cast<double>(size);
  BenchArea area("cpu");
  write_file(area.served("single.bin"), size);
  write_file(area.local("source.bin"), size);
  BenchDevice vdevice(area, {});
  LibraryAfc afc(vdevice.device());
  DirectAfc direct(kBenchUdid);
  const std::string down = area.local("down.bin");
  const std::string source = area.local("source.bin");

  // alternate() wants seconds; here each sample is CPU seconds per GiB,
  // and what is compared is the same either way.
  std::fprintf(stderr, "row 8: host CPU, %lld MiB each way\n", size >> 20);
  auto get = alternate({{"library",
                         [&] {
                           unlink(down.c_str());
                           return cpu_per_gib(vdevice, bytes, [&] {
                             check(AFCGetFile(afc.get(), "/single.bin",
                                              down.c_str(), nullptr, nullptr),
                                   "AFCGetFile");
                           });
                         }},
                        {"direct",
                         [&] {
                           unlink(down.c_str());
                           return cpu_per_gib(vdevice, bytes, [&] {
                             check(direct.get_file("/single.bin", down),
                                   "direct download");
                           });
                         }}},
                       s.limits);
  unlink(down.c_str());
  auto put = alternate({{"library",
                         [&] {
                           return cpu_per_gib(vdevice, bytes, [&] {
                             check(AFCPutFile(afc.get(), source.c_str(),
                                              "/up.bin", nullptr, nullptr),
                                   "AFCPutFile");
                           });
                         }},
                        {"direct",
                         [&] {
                           return cpu_per_gib(vdevice, bytes, [&] {
                             check(direct.put_file(source, "/up.bin"),
                                   "direct upload");
                           });
                         }}},
                       s.limits);
  char label[64];
  std::snprintf(label, sizeof label, "%lld MiB", size >> 20);
  print_row(cpu_row(std::string("host CPU per GiB, download ") + label +
                        " (AFCGetFile), no delay",
                    get[0], get[1], 0.7));
  print_row(cpu_row(std::string("host CPU per GiB, upload ") + label +
                        " (AFCPutFile), no delay",
                    put[0], put[1], 0.7));
}

void host_cpu_phone_row() {
  const Settings &s = settings();
  BenchArea area("cpu-phone");
  const TreeTotals totals = make_tree(area.served("tree"), phone_tree());
  make_tree(area.local("tree"), phone_tree());
  const double bytes = static_cast<double>(totals.bytes);
  BenchDevice vdevice(area, {"--link", "usb2"});
  LibraryAfc afc(vdevice.device());
  DirectAfc direct(kBenchUdid);
  const std::string down = area.local("down");
  const std::string local_tree = area.local("tree");
  const std::string up = area.served("up");

  std::fprintf(stderr, "row 8: host CPU, %lld files each way, phone link\n",
               totals.files);
  // Each copy goes into a destination made anew, outside what is counted.
  auto copied = [&](const std::string &destination, auto copy) {
    remove_tree(destination);
    const double cost = cpu_per_gib(vdevice, bytes, copy);
    remove_tree(destination);
    return cost;
  };
  auto downloads = alternate(
      {{"library",
        [&] {
          return copied(down, [&] {
            check(AFCDownloadDir(afc.get(), "/tree", down.c_str(), nullptr,
                                 nullptr),
                  "AFCDownloadDir");
          });
        }},
       {"direct",
        [&] {
          return copied(down, [&] {
            check(direct.download_tree("/tree", down, false),
                  "direct download");
          });
        }}},
      s.limits);
  auto uploads = alternate(
      {{"library",
        [&] {
          return copied(up, [&] {
            check(AFCUploadDir(afc.get(), local_tree.c_str(), "/up", nullptr,
                               nullptr),
                  "AFCUploadDir");
          });
        }},
       {"direct",
        [&] {
          return copied(up, [&] {
            check(direct.upload_tree(local_tree, "/up"), "direct upload");
          });
        }}},
      s.limits);
  char label[96];
  std::snprintf(label, sizeof label, "%lld files (%.0f MB), phone link",
                totals.files, bytes / 1e6);
  print_row(cpu_row(std::string("host CPU per GiB, tree download ") + label,
                    downloads[0], downloads[1], 0.7));
  print_row(cpu_row(std::string("host CPU per GiB, tree upload ") + label,
                    uploads[0], uploads[1], 0.7));
}

} // namespace lumafex_bench

// SPDX-License-Identifier: LGPL-2.1-or-later
// Row 1: a 256 MiB file downloaded and uploaded through the library, by
// libimobiledevice directly, and over the bare socket; row 7: what the
// virtual device spent serving it.
#include <unistd.h>

#include <cstdio>

#include "Lumafex.h"
#include "bench_device.h"
#include "direct_afc.h"
#include "floor.h"
#include "rows.h"
#include "settings.h"
#include "table.h"

namespace lumafex_bench {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * kMiB;

// CPU seconds a process spent while some runs were timed, and the bytes
// and wall time of those runs.
struct CostMeter {
  double cpu = 0;
  double wall = 0;
  double bytes = 0;

  template <typename Run>
  double measure(const ChildProcess &server, double size, Run run) {
    double cpu_before = cpu_seconds(server.pid());
    double seconds = run();
    cpu += cpu_seconds(server.pid()) - cpu_before;
    wall += seconds;
    bytes += size;
    return seconds;
  }
  double per_gib() const { return bytes > 0 ? cpu / (bytes / kGiB) : 0; }
  double busy() const { return wall > 0 ? cpu / wall : 0; }
};

TableRow cost_row(const std::string &measure, const CostMeter &vdevice,
                  const CostMeter &floor) {
  TableRow row;
  row.row = "7";
  row.measure = measure;
  char text[128];
  std::snprintf(text, sizeof text, "%.2f CPU s/GiB (busy %.0f%% of wall)",
                vdevice.per_gib(), vdevice.busy() * 100);
  row.ours = text;
  row.baseline = "floor server";
  std::snprintf(text, sizeof text, "%.2f CPU s/GiB (busy %.0f%%)",
                floor.per_gib(), floor.busy() * 100);
  row.theirs = text;
  return row;
}

} // namespace

void single_file_row() {
  const Settings &s = settings();
  const long long size = s.single_file_bytes();
  const double mib = static_cast<double>(size) / kMiB;
  // One copy takes well under a second and the machine is shared: twice
  // the rounds of the other rows, within the same time bound.
  RoundLimits limits = s.limits;
  limits.rounds = s.limits.rounds * 2 + 1;
  BenchArea area("single");
  write_file(area.served("single.bin"), size);
  write_file(area.local("source.bin"), size);

  BenchDevice vdevice(area, {});
  FloorServer floor_server(area.floor_socket_path());
  LibraryAfc afc(vdevice.device());
  DirectAfc direct(kBenchUdid);
  FloorClient floor(area.floor_socket_path());

  const std::string down_ours = area.local("down-ours.bin");
  const std::string down_direct = area.local("down-direct.bin");
  CostMeter vdevice_down, vdevice_up, floor_down, floor_up;

  // The destination is removed before each run, outside the time, so that
  // no run pays for freeing the previous copy.
  auto timed = [](const std::string &destination, auto copy) {
    unlink(destination.c_str());
    double started = now_seconds();
    copy();
    return now_seconds() - started;
  };

  std::vector<Contender> downloads = {
      {"library",
       [&] {
         return vdevice_down.measure(vdevice.process(), size, [&] {
           return timed(down_ours, [&] {
             check(AFCGetFile(afc.get(), "/single.bin", down_ours.c_str(),
                              nullptr, nullptr),
                   "AFCGetFile");
           });
         });
       }},
      {"direct",
       [&] {
         return timed(down_direct, [&] {
           check(direct.get_file("/single.bin", down_direct),
                 "direct download");
         });
       }},
      {"floor", [&] {
         return floor_down.measure(floor_server.process(), size,
                                   [&] { return floor.download(size); });
       }}};
  std::fprintf(stderr, "row 1: downloads of %.0f MiB\n", mib);
  auto down = alternate(downloads, limits);
  unlink(down_ours.c_str());
  unlink(down_direct.c_str());

  const std::string source = area.local("source.bin");
  std::vector<Contender> uploads = {
      {"library",
       [&] {
         return vdevice_up.measure(vdevice.process(), size, [&] {
           return timed(area.served("up-ours.bin"), [&] {
             check(AFCPutFile(afc.get(), source.c_str(), "/up-ours.bin",
                              nullptr, nullptr),
                   "AFCPutFile");
           });
         });
       }},
      {"direct",
       [&] {
         return timed(area.served("up-direct.bin"), [&] {
           check(direct.put_file(source, "/up-direct.bin"), "direct upload");
         });
       }},
      {"floor", [&] {
         return floor_up.measure(floor_server.process(), size,
                                 [&] { return floor.upload(size); });
       }}};
  std::fprintf(stderr, "row 1: uploads of %.0f MiB\n", mib);
  auto up = alternate(uploads, limits);

  char label[64];
  std::snprintf(label, sizeof label, "%.0f MiB", mib);
  std::string file = label;
  print_row(comparison_row("1", "download " + file + " (AFCGetFile)",
                           rates(mib, down[0]), "libimobiledevice direct",
                           rates(mib, down[1]), Unit::mebibytes_per_second,
                           0.95));
  print_row(comparison_row("1", "download " + file + " (AFCGetFile)",
                           rates(mib, down[0]), "protocol floor (UNIX socket)",
                           rates(mib, down[2]), Unit::mebibytes_per_second, 0));
  print_row(comparison_row("1", "upload " + file + " (AFCPutFile)",
                           rates(mib, up[0]), "libimobiledevice direct",
                           rates(mib, up[1]), Unit::mebibytes_per_second,
                           0.95));
  print_row(comparison_row("1", "upload " + file + " (AFCPutFile)",
                           rates(mib, up[0]), "protocol floor (UNIX socket)",
                           rates(mib, up[2]), Unit::mebibytes_per_second, 0));
  print_row(
      cost_row("virtual device serving downloads", vdevice_down, floor_down));
  print_row(cost_row("virtual device taking uploads", vdevice_up, floor_up));
}

} // namespace lumafex_bench

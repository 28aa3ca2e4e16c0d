// SPDX-License-Identifier: LGPL-2.1-or-later
// Rows U1 and U2: the emulated USB path itself, through the real usbmuxd
// daemon of BENCH_USBMUXD (each row in a process of its own: libusbmuxd
// takes the socket of its first virtual device for good). U1: files of 64 and 256 MiB each way with no
// link model, for the library and for libimobiledevice directly; the path
// must carry at least 100 MB/s each way, so that it is never what the
// phone rows measure. U2: the same at --link usb2, where the phone's
// 32 MB/s down and 22 MB/s up are the limit.
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "Lumafex.h"
#include "bench_device.h"
#include "direct_afc.h"
#include "local_tree.h"
#include "rows.h"
#include "settings.h"
#include "table.h"

namespace lumafex_bench {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMB = 1000.0 * 1000.0;
constexpr long long kSizesMiB[] = {64, 256};

// Whether the median of `samples` (MiB/s) reaches `goal_mb` MB/s.
const char *met(const std::vector<double> &samples, double goal_mb) {
  return spread_of(samples).median * kMiB / kMB >= goal_mb ? "met"
                                                           : "not met";
}

TableRow rate_row(const std::string &number, const std::string &measure,
                  const std::vector<double> &ours,
                  const std::vector<double> &direct, double goal_mb) {
  TableRow row;
  row.row = number;
  row.measure = measure;
  row.ours = format_spread(spread_of(ours), Unit::mebibytes_per_second);
  row.baseline = "libimobiledevice direct";
  row.theirs = format_spread(spread_of(direct), Unit::mebibytes_per_second);
  row.ratio = "—";
  char goal[96];
  std::snprintf(goal, sizeof goal, "≥ %.1f MB/s each: %s (direct: %s)",
                goal_mb, met(ours, goal_mb), met(direct, goal_mb));
  row.goal = goal;
  return row;
}

// Both ways for each size, the library and the direct client taking
// turns; `down_goal_mb` and `up_goal_mb` are what each must reach.
void measure_path(const std::string &number, const std::string &what,
                  const std::vector<std::string> &arguments,
                  const std::vector<long long> &sizes_mib, double down_goal_mb,
                  double up_goal_mb) {
  const Settings &s = settings();
  const char *daemon = usbmux_daemon_name(*s.usbmuxd);
  BenchArea area("usb-raw");
  for (long long mib : sizes_mib) {
    write_file(area.served(std::to_string(mib) + ".bin"), mib * 1048576);
    write_file(area.local(std::to_string(mib) + ".bin"), mib * 1048576);
  }
  BenchDevice vdevice(area, arguments);
  LibraryAfc afc(vdevice.device());
  DirectAfc direct(kBenchUdid);
  auto timed = [](const std::string &destination, auto copy) {
    unlink(destination.c_str());
    double started = now_seconds();
    copy();
    return now_seconds() - started;
  };
  for (long long mib : sizes_mib) {
    const std::string name = std::to_string(mib) + ".bin";
    const std::string device_path = "/" + name;
    const std::string down_ours = area.local("down-ours.bin");
    const std::string down_direct = area.local("down-direct.bin");
    std::vector<Contender> downloads = {
        {"library",
         [&] {
           return timed(down_ours, [&] {
             check(AFCGetFile(afc.get(), device_path.c_str(),
                              down_ours.c_str(), nullptr, nullptr),
                   "AFCGetFile");
           });
         }},
        {"direct", [&] {
           return timed(down_direct, [&] {
             check(direct.get_file(device_path, down_direct),
                   "direct download");
           });
         }}};
    std::fprintf(stderr, "row %s: downloads of %lld MiB through usbmuxd (%s)\n",
                 number.c_str(), mib, daemon);
    auto down = alternate(downloads, s.limits);
    unlink(down_ours.c_str());
    unlink(down_direct.c_str());
    const std::string source = area.local(name);
    std::vector<Contender> uploads = {
        {"library",
         [&] {
           return timed(area.served("up-ours.bin"), [&] {
             check(AFCPutFile(afc.get(), source.c_str(), "/up-ours.bin",
                              nullptr, nullptr),
                   "AFCPutFile");
           });
         }},
        {"direct", [&] {
           return timed(area.served("up-direct.bin"), [&] {
             check(direct.put_file(source, "/up-direct.bin"), "direct upload");
           });
         }}};
    std::fprintf(stderr, "row %s: uploads of %lld MiB through usbmuxd (%s)\n",
                 number.c_str(), mib, daemon);
    auto up = alternate(uploads, s.limits);
    unlink(area.served("up-ours.bin").c_str());
    unlink(area.served("up-direct.bin").c_str());
    const std::string label = what + ", usbmuxd " + daemon + ": " +
                              std::to_string(mib) + " MiB ";
    print_row(rate_row(number, label + "download (AFCGetFile)",
                       rates(static_cast<double>(mib), down[0]),
                       rates(static_cast<double>(mib), down[1]), down_goal_mb));
    print_row(rate_row(number, label + "upload (AFCPutFile)",
                       rates(static_cast<double>(mib), up[0]),
                       rates(static_cast<double>(mib), up[1]), up_goal_mb));
  }
}

} // namespace

void require_daemon() {
  if (!settings().usbmuxd)
    throw std::runtime_error(
        "runs through a real usbmuxd daemon: set BENCH_USBMUXD=debian or "
        "=master (as root)");
}

void usb_raw_row() {
  require_daemon();
  std::vector<long long> sizes(std::begin(kSizesMiB), std::end(kSizesMiB));
  if (settings().quick)
    sizes.resize(1);
  measure_path("U1", "USB path, no link", {}, sizes, 100, 100);
}

void usb_link_row() {
  require_daemon();
  // At the phone's own pace the link is the limit: within 5 % of it.
  measure_path("U2", "USB path, --link usb2", {"--link", "usb2"}, {64},
               32 * 0.95, 22 * 0.95);
}

} // namespace lumafex_bench

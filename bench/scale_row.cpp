// SPDX-License-Identifier: LGPL-2.1-or-later
// Row 6: 1, 8 and 32 devices at once, each downloading its own file on a
// host thread of its own; the aggregate rate and the speed-up over one.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "Lumafex.h"
#include "bench_device.h"
#include "direct_afc.h"
#include "rows.h"
#include "settings.h"
#include "table.h"
#include "together.h"

namespace lumafex_bench {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * kMiB;
const int kDeviceCounts[] = {1, 8, 32};
constexpr int kMostDevices = 32;

double longest(const std::vector<double> &seconds) {
  return *std::max_element(seconds.begin(), seconds.end());
}

} // namespace

void scale_row() {
  const Settings &s = settings();
  const long long size = s.scale_file_bytes();
  const double mib = static_cast<double>(size) / kMiB;
  BenchArea area("scale");
  std::fprintf(stderr, "row 6: making %d files of %.0f MiB\n", kMostDevices,
               mib);
  for (int i = 0; i < kMostDevices; ++i)
    write_file(area.served("scale-" + std::to_string(i) + ".bin"), size);

  BenchDevice vdevice(area, {}, kMostDevices);
  std::vector<std::unique_ptr<LibraryAfc>> connections;
  for (size_t i = 0; i < vdevice.count(); ++i)
    connections.push_back(std::make_unique<LibraryAfc>(vdevice.device(i)));
  std::vector<std::string> udids = usb_device_udids();
  if (udids.size() < static_cast<size_t>(kMostDevices))
    throw std::runtime_error("libimobiledevice sees too few devices");
  std::vector<std::unique_ptr<DirectAfc>> direct;
  for (int i = 0; i < kMostDevices; ++i)
    direct.push_back(
        std::make_unique<DirectAfc>(udids[static_cast<size_t>(i)]));

  auto device_file = [](int i) {
    return "/scale-" + std::to_string(i) + ".bin";
  };
  auto local_file = [&](int i) {
    return area.local("scale-" + std::to_string(i) + ".bin");
  };
  auto clear_locals = [&] {
    for (int i = 0; i < kMostDevices; ++i)
      unlink(local_file(i).c_str());
  };
  double cpu = 0, served_bytes = 0, cpu_wall = 0;
  std::vector<Contender> runs;
  for (int count : kDeviceCounts) {
    runs.push_back(
        {std::to_string(count) + " devices", [&, count] {
           clear_locals();
           double cpu_before = cpu_seconds(vdevice.process().pid());
           double seconds = longest(together(count, [&](int i) {
             return AFCGetFile(connections[static_cast<size_t>(i)]->get(),
                               device_file(i).c_str(), local_file(i).c_str(),
                               nullptr, nullptr);
           }));
           if (count == kMostDevices) {
             cpu += cpu_seconds(vdevice.process().pid()) - cpu_before;
             served_bytes += static_cast<double>(size) * count;
             cpu_wall += seconds;
           }
           return seconds;
         }});
  }
  runs.push_back({"direct", [&] {
                    clear_locals();
                    return longest(together(kMostDevices, [&](int i) {
                      return direct[static_cast<size_t>(i)]->get_file(
                          device_file(i), local_file(i));
                    }));
                  }});
  std::fprintf(stderr, "row 6: downloads on 1, 8 and 32 devices\n");
  auto times = alternate(runs, s.limits);
  clear_locals();

  std::vector<double> one = rates(mib, times[0]);
  for (size_t k = 0; k < 3; ++k) {
    int count = kDeviceCounts[k];
    std::vector<double> aggregate = rates(mib * count, times[k]);
    char label[96];
    std::snprintf(label, sizeof label,
                  "%d device%s × %.0f MiB at once, aggregate", count,
                  count == 1 ? "" : "s", mib);
    TableRow row = comparison_row("6", label, aggregate, "1 device", one,
                                  Unit::mebibytes_per_second, 0);
    if (k == 0)
      row.baseline = row.theirs = row.ratio = "";
    else
      row.ratio = "speed-up " + row.ratio;
    print_row(row);
  }
  char label[96];
  std::snprintf(label, sizeof label, "%d devices × %.0f MiB at once",
                kMostDevices, mib);
  print_row(comparison_row("6", label, rates(mib * kMostDevices, times[2]),
                           "libimobiledevice direct, 32 threads",
                           rates(mib * kMostDevices, times[3]),
                           Unit::mebibytes_per_second, 0));
  TableRow cost;
  cost.row = "7";
  cost.measure = "virtual device serving 32 downloads at once";
  char text[128];
  std::snprintf(text, sizeof text, "%.2f CPU s/GiB (%.1f cores busy)",
                served_bytes > 0 ? cpu / (served_bytes / kGiB) : 0,
                cpu_wall > 0 ? cpu / cpu_wall : 0);
  cost.ours = text;
  print_row(cost);
}

} // namespace lumafex_bench

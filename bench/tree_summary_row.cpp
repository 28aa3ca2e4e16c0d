// SPDX-License-Identifier: LGPL-2.1-or-later
// Row 2: a device tree summed up by the library, by libimobiledevice
// directly, and as the bare round trips the walk needs; and the host's
// peak memory for a tree ten times larger than another.
//
// The walks take turns on each top directory of the tree (each summed up
// whole by one call), so that a burst of load on the shared machine falls
// on all of them alike; the memory is measured over the whole tree.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Lumafex.h"
#include "bench_device.h"
#include "direct_afc.h"
#include "floor.h"
#include "output.h"
#include "rows.h"
#include "settings.h"
#include "table.h"

namespace lumafex_bench {
namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long long status_kib(const char *field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length &&
        line[length] == ':')
      return std::atoll(line.c_str() + length + 1);
  }
  return -1;
}

// Makes the peak resident size start again from the present one.
void reset_peak() {
  int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  ssize_t written = write(fd, "5", 1);
  (void)written;
  close(fd);
}

void check_totals(const AFCFileInfo_t &info, const TreeTotals &expected,
                  const std::string &who) {
  if (info.file_count != expected.files || info.dir_count != expected.dirs ||
      info.size != expected.bytes)
    throw std::runtime_error(who + " summed up the tree wrongly");
}

struct MemorySample {
  double peak_kib = 0;
  double growth_kib = 0;
};

// Runs the memory child for `device_path` against the running device.
MemorySample memory_of_walk(const std::string &device_path) {
  ChildProcess child({self_path(), "summary-memory", device_path},
                     bench_child_options());
  std::string line = child.read_line(600);
  MemorySample sample;
  if (std::sscanf(line.c_str(), "peak %lf growth %lf", &sample.peak_kib,
                  &sample.growth_kib) != 2)
    throw std::runtime_error("the memory child said '" + line + "'");
  child.wait(60);
  return sample;
}

} // namespace

int summary_memory_child(const std::vector<std::string> &arguments) {
  if (arguments.size() != 1)
    return 2;
  // The device is the parent's; this process is a host of its own on the
  // same socket (USBMUXD_SOCKET_ADDRESS is inherited).
  EventHost host;
  std::vector<void *> devices = host.devices(1);
  LibraryAfc afc(devices[0]);
  AFCFileInfo_t info;
  std::memset(&info, 0, sizeof info);
  long long before = status_kib("VmRSS");
  reset_peak();
  int status = AFCGetDirectoryInfoEx(afc.get(), arguments[0].c_str(), &info);
  long long peak = status_kib("VmHWM");
  if (status != 0) {
    std::fprintf(results(), "failed %d\n", status);
    return 1;
  }
  std::fprintf(results(), "peak %lld growth %lld\n", peak, peak - before);
  std::fflush(results());
  return 0;
}

void tree_summary_row() {
  const Settings &s = settings();
  BenchArea area("summary");
  std::fprintf(stderr, "row 2: making trees of %lld and %lld entries\n",
               s.summary_entries(), s.summary_small_entries());
  const TreeShape shape = shape_for_entries(s.summary_entries());
  TreeTotals large = make_tree(area.served("large"), shape);
  TreeTotals small = make_tree(area.served("small"),
                               shape_for_entries(s.summary_small_entries()));
  const double entries = static_cast<double>(large.files + large.dirs);
  // One file-information request per entry and one listing per directory
  // (the top directories are where the walks start; the root is not
  // walked).
  const long long requests = large.files + 2 * large.dirs;

  BenchDevice vdevice(area, {});
  FloorServer floor_server(area.floor_socket_path());
  LibraryAfc afc(vdevice.device());
  DirectAfc direct(kBenchUdid);
  FloorClient floor(area.floor_socket_path());

  auto top_dir = [](int slice) {
    char name[32];
    std::snprintf(name, sizeof name, "/large/t%04d", slice);
    return std::string(name);
  };
  const int slices = shape.top_dirs;
  AFCFileInfo_t library_totals;
  DirectTotals direct_totals;
  std::vector<SlicedContender> walks = {
      {"library",
       [&](int slice) {
         double started = now_seconds();
         check(AFCGetDirectoryInfoEx(afc.get(), top_dir(slice).c_str(),
                                     &library_totals),
               "AFCGetDirectoryInfoEx");
         return now_seconds() - started;
       }},
      {"direct",
       [&](int slice) {
         double started = now_seconds();
         check(direct.summarize(top_dir(slice), &direct_totals), "direct walk");
         return now_seconds() - started;
       }},
      {"floor", [&](int) { return floor.round_trips(requests / slices); }}};
  std::fprintf(stderr, "row 2: walks of %.0f entries\n", entries);
  auto times = alternate_slices(walks, slices, s.limits);

  // Every call added its top directory's totals; one last pass over all of
  // them, checked against the tree as it was made.
  std::memset(&library_totals, 0, sizeof library_totals);
  direct_totals = DirectTotals();
  for (int slice = 0; slice < slices; ++slice) {
    walks[0].run(slice);
    walks[1].run(slice);
  }
  library_totals.dir_count += static_cast<unsigned>(slices);
  direct_totals.dirs += slices;
  check_totals(library_totals, large, "the library");
  if (direct_totals.files != large.files || direct_totals.dirs != large.dirs ||
      direct_totals.bytes != large.bytes)
    throw std::runtime_error("the direct walk summed up wrongly");

  std::fprintf(stderr, "row 2: memory\n");
  std::vector<double> peak_large, peak_small, growth_large, growth_small;
  int memory_rounds = s.limits.rounds < 3 ? s.limits.rounds : 3;
  for (int round = 0; round < memory_rounds; ++round) {
    MemorySample a = memory_of_walk("/large");
    MemorySample b = memory_of_walk("/small");
    peak_large.push_back(a.peak_kib);
    growth_large.push_back(a.growth_kib);
    peak_small.push_back(b.peak_kib);
    growth_small.push_back(b.growth_kib);
  }

  char label[96];
  std::snprintf(label, sizeof label, "summary of %.0f entries, %lld dirs",
                entries, large.dirs);
  print_row(comparison_row("2", std::string(label) + " (entries/s)",
                           rates(entries, times[0]), "libimobiledevice direct",
                           rates(entries, times[1]), Unit::per_second, 0.95));
  print_row(comparison_row(
      "2", std::string(label) + " (entries/s)", rates(entries, times[0]),
      "floor: " + std::to_string(requests / slices * slices) + " round trips",
      rates(entries, times[2]), Unit::per_second, 0));

  TableRow memory;
  memory.row = "2";
  std::snprintf(label, sizeof label,
                "host peak RSS, summary of %lld vs %lld entries",
                large.files + large.dirs, small.files + small.dirs);
  memory.measure = label;
  Spread big = spread_of(peak_large), little = spread_of(peak_small);
  Spread big_growth = spread_of(growth_large),
         little_growth = spread_of(growth_small);
  memory.ours = format_spread(big, Unit::kibibytes) + ", walk adds " +
                format_value(big_growth.median, Unit::kibibytes);
  memory.baseline = "the smaller tree";
  memory.theirs = format_spread(little, Unit::kibibytes) + ", walk adds " +
                  format_value(little_growth.median, Unit::kibibytes);
  double ratio = little.median > 0 ? big.median / little.median : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", ratio);
  memory.ratio = text;
  // Bounded: ten times the tree may not cost more than a few hundred KiB.
  bool bounded = big_growth.median <= little_growth.median + 512;
  memory.goal = std::string("bounded: ") + (bounded ? "met" : "missed");
  print_row(memory);
}

} // namespace lumafex_bench

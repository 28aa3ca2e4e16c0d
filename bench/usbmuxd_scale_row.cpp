// SPDX-License-Identifier: LGPL-2.1-or-later
// Row D2: 1, 4, 16 and 32 phones on the phone's link (--link usb2) behind
// one usbmuxd, each copying its own file at once, both ways: through each
// real daemon, and on the stand-in beside them (where the daemon is not
// in the way, so what it shows there is the library's and the virtual
// device's own limit).
//
// For every count: the aggregate rate against that many times the link's
// cap, the slowest phone against one phone alone (what each phone of a
// bench gets), the slowest phone's time against the fastest's, and the CPU
// the host, the daemon and the virtual device spent. At 32 phones
// libimobiledevice called directly (one request at a time) copies the same
// way, so that its fairness sets off the library's requests in flight.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "Lumafex.h"
#include "bench_device.h"
#include "direct_afc.h"
#include "phone_link.h"
#include "roads.h"
#include "rows.h"
#include "settings.h"
#include "table.h"
#include "together.h"

namespace lumafex_bench {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * kMiB;
constexpr char kRow[] = "D2";
const int kPhoneCounts[] = {1, 4, 16, 32};
constexpr int kMostPhones = 32;
// With many phones, each at least this much of one phone alone.
constexpr double kEachOfAlone = 0.80;

std::string printed(const char *format, double a, double b = 0,
                    double c = 0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

double median(const std::vector<double> &samples) {
  return spread_of(samples).median;
}

// One round of copies on `count` phones at once.
struct Round {
  double slowest = 0; // seconds
  double fastest = 0;
  double host_cpu = 0, daemon_cpu = 0, vdevice_cpu = 0; // seconds
};

// The rounds of one way of copying on one count of phones.
struct Copies {
  std::string client; // "library" or "direct"
  bool download = true;
  int count = 0;
  std::vector<Round> rounds;
};

void measure_this_road() {
  const Settings &s = settings();
  const std::string road = this_road_label();
  const long long size = s.scale_file_bytes();
  const double mib = static_cast<double>(size) / kMiB;
  BenchArea area("daemon-scale");
  std::fprintf(stderr, "row %s: making %d files of %.0f MiB\n", kRow,
               kMostPhones, mib);
  for (int i = 0; i < kMostPhones; ++i)
    write_file(area.served("scale-" + std::to_string(i) + ".bin"), size);
  write_file(area.local("source.bin"), size);

  BenchDevice vdevice(area, {"--link", "usb2"}, kMostPhones);
  std::vector<std::unique_ptr<LibraryAfc>> library;
  for (size_t i = 0; i < vdevice.count(); ++i)
    library.push_back(std::make_unique<LibraryAfc>(vdevice.device(i)));
  std::vector<std::string> udids = usb_device_udids();
  if (udids.size() < static_cast<size_t>(kMostPhones))
    throw std::runtime_error("libimobiledevice sees too few phones");
  std::vector<std::unique_ptr<DirectAfc>> direct;
  for (int i = 0; i < kMostPhones; ++i)
    direct.push_back(std::make_unique<DirectAfc>(udids[static_cast<size_t>(i)]));

  const std::string source = area.local("source.bin");
  auto device_file = [](int i) { return "/scale-" + std::to_string(i) + ".bin"; };
  auto uploaded = [](int i) { return "/up-" + std::to_string(i) + ".bin"; };
  auto local_file = [&](int i) {
    return area.local("scale-" + std::to_string(i) + ".bin");
  };
  auto copy_on = [&](const Copies &copies, int i) {
    auto index = static_cast<size_t>(i);
    if (copies.client == "library")
      return copies.download
                 ? AFCGetFile(library[index]->get(), device_file(i).c_str(),
                              local_file(i).c_str(), nullptr, nullptr)
                 : AFCPutFile(library[index]->get(), source.c_str(),
                              uploaded(i).c_str(), nullptr, nullptr);
    return copies.download ? direct[index]->get_file(device_file(i), local_file(i))
                           : direct[index]->put_file(source, uploaded(i));
  };
  auto clear = [&](const Copies &copies) {
    for (int i = 0; i < copies.count; ++i)
      remove_tree(copies.download ? local_file(i)
                                  : area.served(uploaded(i).substr(1)));
  };

  std::vector<Copies> all;
  for (bool download : {true, false}) {
    for (int count : kPhoneCounts)
      all.push_back({"library", download, count, {}});
    all.push_back({"direct", download, kMostPhones, {}});
  }
  std::vector<Contender> runs;
  for (Copies &copies : all) {
    runs.push_back({copies.client + " " + std::to_string(copies.count), [&] {
                      clear(copies);
                      pid_t vdevice_pid = vdevice.process().pid();
                      double host = cpu_seconds(getpid());
                      double daemon = vdevice.daemon_cpu_seconds();
                      double served = cpu_seconds(vdevice_pid);
                      std::vector<double> seconds = together(
                          copies.count,
                          [&](int i) { return copy_on(copies, i); });
                      Round round;
                      round.slowest =
                          *std::max_element(seconds.begin(), seconds.end());
                      round.fastest =
                          *std::min_element(seconds.begin(), seconds.end());
                      round.host_cpu = cpu_seconds(getpid()) - host;
                      round.daemon_cpu = vdevice.daemon_cpu_seconds() - daemon;
                      round.vdevice_cpu = cpu_seconds(vdevice_pid) - served;
                      copies.rounds.push_back(round);
                      clear(copies);
                      return round.slowest;
                    }});
  }
  std::fprintf(stderr, "row %s: copies on 1, 4, 16 and 32 phones via %s\n",
               kRow, road.c_str());
  alternate(runs, s.limits, false);

  const auto &link = phone_link();
  for (bool download : {true, false}) {
    const char *way = download ? "download" : "upload";
    const double cap = (download ? link.from_device_bytes_per_second
                                 : link.to_device_bytes_per_second) /
                       kMiB;
    const Copies *alone = nullptr;
    const Copies *most = nullptr;
    const Copies *direct_most = nullptr;
    for (const Copies &copies : all) {
      if (copies.download != download)
        continue;
      if (copies.client == "direct") {
        direct_most = &copies;
        continue;
      }
      if (copies.count == 1)
        alone = &copies;
      if (copies.count == kMostPhones)
        most = &copies;
    }
    std::vector<double> alone_rates;
    for (const Round &round : alone->rounds)
      alone_rates.push_back(mib / round.slowest);
    for (const Copies &copies : all) {
      if (copies.download != download || copies.client != "library")
        continue;
      // Per round: the aggregate, and the slowest phone against one phone
      // alone in the same round.
      std::vector<double> aggregate, slowest_share, spread, cores, daemon_cores,
          vdevice_cores, cpu_per_gib;
      for (size_t k = 0; k < copies.rounds.size(); ++k) {
        const Round &round = copies.rounds[k];
        aggregate.push_back(mib * copies.count / round.slowest);
        slowest_share.push_back(mib / round.slowest / alone_rates[k]);
        spread.push_back(round.slowest / round.fastest);
        cores.push_back(round.host_cpu / round.slowest);
        daemon_cores.push_back(round.daemon_cpu / round.slowest);
        vdevice_cores.push_back(round.vdevice_cpu / round.slowest);
        cpu_per_gib.push_back((round.host_cpu + round.daemon_cpu) /
                              (mib * copies.count * kMiB / kGiB));
      }
      TableRow row;
      row.row = kRow;
      char measure[200];
      std::snprintf(measure, sizeof measure,
                    "%s, %d phone%s × %.0f MiB at once, via %s", way,
                    copies.count, copies.count == 1 ? "" : "s", mib,
                    road.c_str());
      row.measure = measure;
      row.ours = format_spread(spread_of(aggregate), Unit::mebibytes_per_second) +
                 printed(" aggregate, %.3f of %.0f × the cap",
                         median(aggregate) / (cap * copies.count),
                         copies.count);
      row.baseline = "one phone alone";
      row.theirs = format_spread(spread_of(alone_rates),
                                 Unit::mebibytes_per_second);
      row.ratio = "slowest phone " +
                  format_spread(spread_of(slowest_share), Unit::plain) +
                  printed(", slowest / fastest time %.2f", median(spread));
      if (copies.count > 1)
        row.goal = printed("≥ %.2f: ", kEachOfAlone) +
                   (median(slowest_share) >= kEachOfAlone ? "met" : "missed");
      emit_line(way, row);
      TableRow cpu;
      cpu.row = kRow;
      cpu.measure = std::string("CPU, ") + measure;
      // On the stand-in there is no daemon: the virtual device relays.
      cpu.ours = settings().usbmuxd
                     ? printed("host %.2f cores, daemon %.2f cores; %.2f CPU "
                               "s/GiB",
                               median(cores), median(daemon_cores),
                               median(cpu_per_gib))
                     : printed("host %.2f cores; %.2f CPU s/GiB", median(cores),
                               median(cpu_per_gib));
      cpu.baseline = "the virtual device";
      cpu.theirs = printed("%.2f cores", median(vdevice_cores));
      emit_line(way, cpu);
    }
    // The library's fairness against a client with one request at a time.
    auto fairness = [](const Copies &copies, std::vector<double> *rates,
                       double amount) {
      std::vector<double> spread;
      for (const Round &round : copies.rounds) {
        spread.push_back(round.slowest / round.fastest);
        rates->push_back(amount / round.slowest);
      }
      return spread;
    };
    std::vector<double> ours_rates, theirs_rates;
    std::vector<double> ours = fairness(*most, &ours_rates, mib * kMostPhones);
    std::vector<double> theirs =
        fairness(*direct_most, &theirs_rates, mib * kMostPhones);
    TableRow fair;
    fair.row = kRow;
    fair.measure = std::string(way) +
                   ", 32 phones at once: slowest phone's time / fastest's "
                   "(aggregate), via " +
                   road;
    fair.ours = format_spread(spread_of(ours), Unit::plain) + " (" +
                format_value(median(ours_rates), Unit::mebibytes_per_second) +
                ")";
    fair.baseline = "libimobiledevice direct";
    fair.theirs = format_spread(spread_of(theirs), Unit::plain) + " (" +
                  format_value(median(theirs_rates),
                               Unit::mebibytes_per_second) +
                  ")";
    fair.ratio = printed("aggregate %.3f",
                         median(ratios(ours_rates, theirs_rates)));
    emit_line(way, fair);
  }
}

} // namespace

int usbmuxd_scale_child(const std::vector<std::string> &) {
  return road_child(measure_this_road);
}

void usbmuxd_scale_row() {
  RoadResults roads = run_roads("usbmuxd-scale-road", stand_in_and_daemons());
  for (const char *way : {"download", "upload"})
    print_case(roads, way);
  print_skipped(roads, kRow, "many phones");
}

} // namespace lumafex_bench

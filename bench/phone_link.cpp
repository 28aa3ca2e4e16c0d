// SPDX-License-Identifier: LGPL-2.1-or-later
#include "phone_link.h"

#include "settings.h"

namespace lumafex_bench {

const lumafex_vdevice::LinkTiming &phone_link() {
  static const lumafex_vdevice::LinkTiming usb2 =
      *lumafex_vdevice::link_profile("usb2");
  return usb2;
}

TreeShape phone_tree() {
  const Settings &s = settings();
  TreeShape shape;
  shape.top_dirs = s.phone_directories();
  shape.files_per_leaf = s.phone_files() / s.phone_directories();
  shape.min_bytes = 4096;
  shape.max_bytes = 65536;
  return shape;
}

TreeShape small_files() {
  const Settings &s = settings();
  TreeShape shape;
  shape.top_dirs = s.copy_directories();
  shape.files_per_leaf = s.copy_files() / s.copy_directories();
  shape.min_bytes = 0;
  shape.max_bytes = 8192;
  return shape;
}

double floor_seconds(const lumafex_vdevice::LinkTiming &link,
                     long long requests, double bytes_from_device,
                     double bytes_to_device) {
  double device = requests * link.request_cost_us * 1e-6;
  double from = bytes_from_device / link.from_device_bytes_per_second;
  double to = bytes_to_device / link.to_device_bytes_per_second;
  double busiest = device > from ? device : from;
  busiest = busiest > to ? busiest : to;
  return busiest + 2 * link.latency_us * 1e-6;
}

TableRow floor_row(const std::string &row, const std::string &measure,
                   const std::vector<double> &seconds, double floor,
                   double goal) {
  std::vector<double> floors(seconds.size(), floor);
  return comparison_row(row, measure, seconds,
                        "floor of those requests on the link", floors,
                        Unit::seconds, goal, true);
}

} // namespace lumafex_bench

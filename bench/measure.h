// SPDX-License-Identifier: LGPL-2.1-or-later
// Clocks, samples and the alternating runner every comparison uses.
//
// The machine is shared and noisy, so no figure is trusted on its own: the
// things compared run one after another inside each round, and each
// comparison is the ratio of two samples taken in the same round. The order
// turns from round to round, so that every contender runs first, second,
// ... equally often: whoever runs first after a change of work meets colder
// caches (a few per cent on a tree of small files), and that must not
// always be the same one.
#ifndef LUMAFEX_BENCH_MEASURE_H
#define LUMAFEX_BENCH_MEASURE_H

#include <functional>
#include <string>
#include <vector>

namespace lumafex_bench {

// Seconds on the monotonic clock.
double now_seconds();

// Median, smallest and largest of a set of samples.
struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
  size_t count = 0;
};
Spread spread_of(std::vector<double> samples);

// One contender of a comparison: runs once and returns the seconds it
// took (it may time only part of what it does, e.g. leave clean-up out).
struct Contender {
  std::string name;
  std::function<double()> run;
};

// Bounds of one measuring loop: at most `rounds` rounds, and no new round
// once `seconds` have passed (at least one round always runs).
struct RoundLimits {
  int rounds = 5;
  double seconds = 600;
};

// Runs every contender once to warm up (not recorded), then up to
// `limits.rounds` rounds of all contenders, the order turned by one each
// round. Returns
// one vector of timings per contender, all of the same length.
std::vector<std::vector<double>>
alternate(const std::vector<Contender> &contenders, const RoundLimits &limits,
          bool warm_up = true);

// A contender whose job falls into slices (the top directories of a tree):
// runs slice `slice` once and returns the seconds it took.
struct SlicedContender {
  std::string name;
  std::function<double(int slice)> run;
};

// As alternate(), but the contenders take turns slice by slice (the order
// turned by one each slice), so that a burst of load on the machine falls
// on every side of a comparison alike; a contender's time for a round is
// the sum over all slices.
std::vector<std::vector<double>>
alternate_slices(const std::vector<SlicedContender> &contenders, int slices,
                 const RoundLimits &limits);

// Per-round ratios a[i] / b[i].
std::vector<double> ratios(const std::vector<double> &a,
                           const std::vector<double> &b);

// Per-round rates: `amount` / seconds.
std::vector<double> rates(double amount, const std::vector<double> &seconds);

} // namespace lumafex_bench

#endif

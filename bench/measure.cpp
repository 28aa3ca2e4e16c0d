// SPDX-License-Identifier: LGPL-2.1-or-later
#include "measure.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

namespace lumafex_bench {

double now_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

Spread spread_of(std::vector<double> samples) {
  Spread spread;
  spread.count = samples.size();
  if (samples.empty())
    return spread;
  std::sort(samples.begin(), samples.end());
  size_t middle = samples.size() / 2;
  spread.median = samples.size() % 2 == 1
                      ? samples[middle]
                      : (samples[middle - 1] + samples[middle]) / 2;
  spread.min = samples.front();
  spread.max = samples.back();
  return spread;
}

std::vector<std::vector<double>>
alternate(const std::vector<Contender> &contenders, const RoundLimits &limits,
          bool warm_up) {
  std::vector<std::vector<double>> timings(contenders.size());
  if (warm_up) {
    for (const Contender &contender : contenders)
      contender.run();
  }
  double started = now_seconds();
  for (int round = 0; round < limits.rounds; ++round) {
    if (round > 0 && now_seconds() - started > limits.seconds) {
      std::fprintf(stderr, "  time limit reached after %d rounds\n", round);
      break;
    }
    for (size_t k = 0; k < contenders.size(); ++k) {
      size_t which = (k + static_cast<size_t>(round)) % contenders.size();
      timings[which].push_back(contenders[which].run());
    }
  }
  return timings;
}

std::vector<std::vector<double>>
alternate_slices(const std::vector<SlicedContender> &contenders, int slices,
                 const RoundLimits &limits) {
  std::vector<std::vector<double>> timings(contenders.size());
  for (const SlicedContender &contender : contenders)
    contender.run(0);
  double started = now_seconds();
  for (int round = 0; round < limits.rounds; ++round) {
    if (round > 0 && now_seconds() - started > limits.seconds) {
      std::fprintf(stderr, "  time limit reached after %d rounds\n", round);
      break;
    }
    std::vector<double> sums(contenders.size(), 0);
    for (int slice = 0; slice < slices; ++slice) {
      for (size_t k = 0; k < contenders.size(); ++k) {
        size_t which =
            (k + static_cast<size_t>(round + slice)) % contenders.size();
        sums[which] += contenders[which].run(slice);
      }
    }
    for (size_t k = 0; k < contenders.size(); ++k)
      timings[k].push_back(sums[k]);
  }
  return timings;
}

std::vector<double> ratios(const std::vector<double> &a,
                           const std::vector<double> &b) {
  std::vector<double> result;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    result.push_back(b[i] > 0 ? a[i] / b[i] : 0);
  return result;
}

std::vector<double> rates(double amount, const std::vector<double> &seconds) {
  std::vector<double> result;
  for (double s : seconds)
    result.push_back(s > 0 ? amount / s : 0);
  return result;
}

} // namespace lumafex_bench

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "output.h"

#include <unistd.h>

namespace lumafex_bench {
namespace {

FILE *results_stream = nullptr;

} // namespace

void take_standard_output() {
  std::fflush(stdout);
  int kept = dup(STDOUT_FILENO);
  if (kept >= 0)
    results_stream = fdopen(kept, "w");
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

FILE *results() { return results_stream != nullptr ? results_stream : stdout; }

} // namespace lumafex_bench

// SPDX-License-Identifier: LGPL-2.1-or-later
// Where the benchmark's own lines go. The library prints diagnostics to
// standard output, so main() moves standard output to standard error and
// keeps the original for the table, the samples and "ready".
#ifndef LUMAFEX_BENCH_OUTPUT_H
#define LUMAFEX_BENCH_OUTPUT_H

#include <cstdio>

namespace lumafex_bench {

// Set up once by main(); the stream the results are written to.
void take_standard_output();
FILE *results();

} // namespace lumafex_bench

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// The helper programs the benchmark starts and talks to over their
// standard input and output: the virtual device, the floor server, the
// measuring children. Started with the shared child process class, given
// the benchmark's more patient timings.
#ifndef LUMAFEX_BENCH_BENCH_CHILD_H
#define LUMAFEX_BENCH_BENCH_CHILD_H

#include <sys/types.h>

#include <string>

#include "child_process.h"

namespace lumafex_bench {

using lumafex_common::ChildProcess;

// A loaded machine can take a while to end a child serving large trees,
// so stop() gives "quit" half a minute, and then kills at once.
lumafex_common::ChildOptions bench_child_options();

// Waits for the child's first line, which must be "ready"; otherwise stops
// it and throws, naming `what` and the line it said instead.
void wait_until_ready(ChildProcess &child, const std::string &what);

// User plus system CPU time of process `pid` so far (all its threads);
// 0 when it cannot be read.
double cpu_seconds(pid_t pid);

} // namespace lumafex_bench

#endif

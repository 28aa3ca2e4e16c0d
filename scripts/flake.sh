#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs the whole test suite again and again on two cores with a CPU hog
# beside it (one busy loop per core), and reports every test that failed at
# least once, with how often, and how close each wait of a stated bound
# came to its slack. Not part of CI: it is for finding the tests that a
# loaded machine can break.
#
#   scripts/flake.sh [-n RUNS] [--cores LIST] [-j JOBS] [--asan] [-B DIR]
#                    [-- CTEST-ARGUMENTS...]
#
#   -n RUNS       how many times to run the suite (default 10)
#   --cores LIST  the CPUs to pin the suite and the hog to, as taskset
#                 takes them (default: the last two this shell may use);
#                 pick two that other work leaves alone where you can
#   -j JOBS       tests at once (default: one per core, as CI on them)
#   --asan        the AddressSanitizer build (build-asan) instead of the
#                 normal one (build)
#   -B DIR        build in DIR instead, so that work in the usual folder
#                 can go on while the runs last
#   after --      more arguments for ctest, such as -L e2e or -R Faults
#
# It builds first (configuring the folder as scripts/test.sh does). Each
# run's output, its failures and the bounds it measured go to
# <build>/flake/<date-time>/; the summary is printed and kept there too.
# Exits 1 when any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10
cores=""
jobs=""
asan=0
dir_given=""
cmake_options=()
ctest_extra=()
while [ $# -gt 0 ]; do
  case $1 in
    -n) runs=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    --asan) asan=1; shift ;;
    -B) dir_given=$2; shift 2 ;;
    --) shift; ctest_extra=("$@"); break ;;
    -h|--help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "flake.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
case $runs in ''|*[!0-9]*) echo "flake.sh: -n takes a number" >&2; exit 2 ;; esac
dir=build
if [ "$asan" -eq 1 ]; then
  dir=build-asan
  cmake_options=(-DLUMAFEX_SANITIZE=ON)
fi
[ -z "$dir_given" ] || dir=$dir_given

# The CPUs as a list of single numbers ("2-3,7" -> "2 3 7").
expand_cpus() {
  local part first last cpu
  for part in ${1//,/ }; do
    first=${part%-*}
    last=${part#*-}
    for ((cpu = first; cpu <= last; cpu++)); do echo "$cpu"; done
  done
}
if [ -z "$cores" ]; then
  allowed=$(taskset -pc $$ | sed 's/.*: //')
  cores=$(expand_cpus "$allowed" | tail -n 2 | paste -sd, -)
fi
mapfile -t cpu_list < <(expand_cpus "$cores")
[ -n "$jobs" ] || jobs=${#cpu_list[@]}

. ./scripts/compiler-cache.sh
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_options[@]}" >/dev/null
# At most four compilers: the machine may be shared.
cmake --build "$dir" -j "$(($(nproc) < 4 ? $(nproc) : 4))" >/dev/null

logs="$dir/flake/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$logs"
logs=$(cd "$logs" && pwd)

# One busy loop per core, each pinned to its core, for as long as the runs
# last; stopped by their ids on every way out.
hogs=()
stop_hogs() {
  local pid
  for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hogs[@]}"; do wait "$pid" 2>/dev/null || true; done
  hogs=()
}
trap stop_hogs EXIT
trap 'exit 130' INT TERM
for cpu in "${cpu_list[@]}"; do
  taskset -c "$cpu" bash -c 'while :; do :; done' &
  hogs+=($!)
done

echo "== $runs runs of the suite in $dir on CPUs $cores (-j $jobs), beside ${#hogs[@]} busy loops; logs in $logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for ((run = 1; run <= runs; run++)); do
  started=$(date +%s)
  # The tests of a bound append what they measured (support/scheduling_slack.h).
  LUMAFEX_BOUND_LOG="$logs/bounds-$run.txt" \
    taskset -c "$cores" ctest --test-dir "$dir" -j "$jobs" --output-on-failure \
    "${ctest_extra[@]}" >"$logs/run-$run.log" 2>&1 || true
  # ctest lists the failures at the end: "  123 - Suite.Name (Failed)".
  sed -n '/^The following tests FAILED:/,$p' "$logs/run-$run.log" |
    sed -n 's/^[[:space:]]*[0-9]\{1,\} - \(.*\) (\(.*\))$/\1 (\2)/p' \
      >"$logs/failed-$run.txt"
  summary=$(grep -E '^[0-9]+% tests passed' "$logs/run-$run.log" || echo "no summary (see run-$run.log)")
  echo "run $run: $summary, $(($(date +%s) - started)) s"
done
stop_hogs

{
  echo "== tests that failed at least once in $runs runs (count, test, how)"
  cat "$logs"/failed-*.txt | sort | uniq -c | sort -rn || true
  if ! cat "$logs"/failed-*.txt | grep -q .; then echo "   none"; fi
  echo "== waits of a stated bound: the most each went past its bound (s), of how many"
  cat "$logs"/bounds-*.txt 2>/dev/null |
    awk '{ over = $2 - $3; if (!($1 in most) || over > most[$1]) most[$1] = over; seen[$1]++ }
         END { for (t in most) printf "%8.3f  %3d  %s\n", most[t], seen[t], t }' |
    sort -rn || true
} | tee "$logs/summary.txt"

! cat "$logs"/failed-*.txt | grep -q .

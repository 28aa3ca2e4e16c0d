#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the benchmark (Release, in its own build directory), starts its own
# virtual devices, runs every row and prints one Markdown table.
#
#   bench/run.sh                  every row, full sizes (10 to 20 minutes)
#   BENCH_QUICK=1 bench/run.sh    smaller sizes, fewer rounds
#   bench/run.sh tree-copy scale  only the rows named
#
# Other settings: BENCH_ROUNDS (rounds per comparison), BENCH_ROW_SECONDS
# (time bound of each measuring loop), BENCH_DIR (where the trees go;
# default /dev/shm), BENCH_BUILD_DIR, BENCH_APPIUM=0 (skip the npm peer),
# BENCH_VERBOSE=1 (progress on the terminal instead of the log),
# BENCH_USBMUXD=debian or =master (every row through that real usbmuxd
# daemon, its phones on the virtual device's USB testbed; as root; the
# host-CPU row then counts the daemon's CPU too). The rows usbmuxd-phone
# and usbmuxd-scale set both daemons beside the stand-in; they run only
# when named.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
log="$build/bench.log"

mkdir -p "$build"
echo "building in $build ..." >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DLUMAFEX_BUILD_BENCH=ON -DLUMAFEX_BUILD_TESTS=OFF >"$build/configure.log"
cmake --build "$build" -j"$(nproc)" --target lumafex_bench >"$build/build.log"

# appium-ios-device is a comparison peer for the tree copies; without npm
# (or the network) its rows say why they were not run.
if [ "${BENCH_APPIUM:-1}" != 0 ] && command -v npm >/dev/null 2>&1; then
  peers="$build/peers"
  mkdir -p "$peers"
  if ! cmp -s "$root/bench/peers/package.json" "$peers/package.json" ||
     [ ! -d "$peers/node_modules/appium-ios-device" ]; then
    cp "$root/bench/peers/package.json" "$peers/package.json"
    echo "installing appium-ios-device with npm ..." >&2
    (cd "$peers" && npm install --no-audit --no-fund --silent >"$build/npm.log" 2>&1) ||
      echo "npm install failed (see $build/npm.log); its rows are skipped" >&2
  fi
  [ -d "$peers/node_modules/appium-ios-device" ] &&
    export BENCH_APPIUM_MODULES="$peers/node_modules"
fi

sizes="full sizes" rounds=7
if [ -n "${BENCH_QUICK:-}" ] && [ "${BENCH_QUICK}" != 0 ]; then
  sizes="quick sizes (BENCH_QUICK)" rounds=3
fi
rounds=${BENCH_ROUNDS:-$rounds}
echo "Lumafex benchmark, $(date -u +%Y-%m-%d), $(nproc) cores, $sizes:" \
  "medians of $rounds rounds ($((rounds * 2 + 1)) for row 1) with min–max;" \
  "each ratio is Lumafex's speed over the other's, taken round by round"
echo
status=0
if [ "${BENCH_VERBOSE:-0}" != 0 ]; then
  "$build/bench/lumafex_bench" all "$@" || status=$?
else
  echo "running; progress in $log ..." >&2
  "$build/bench/lumafex_bench" all "$@" 2>"$log" || status=$?
fi
[ "$status" = 0 ] || echo "some rows failed; see ${log}" >&2
exit "$status"

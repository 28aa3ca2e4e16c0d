#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs what is missing, builds, and runs every test: once in a normal
# build and once with AddressSanitizer and UndefinedBehaviorSanitizer; the
# library's own suites once more with ThreadSanitizer; the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/install-peers.sh
. ./scripts/compiler-cache.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== normal build"
run_suite build
echo "== sanitizer build (address, undefined)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DLUMAFEX_SANITIZE=ON

echo "== compatibility: the whole tree and its end-to-end suite on the newer device stacks"
./scripts/compat.sh

echo "== the normal build's suites through the real usbmuxd daemons"
./scripts/test-usbmuxd.sh build

echo "== thread sanitizer build (clang): the library's unit, end-to-end and hostile-host suites"
# Only the library and its own tests are instrumented; the suppressions
# file says what it holds back and why.
CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMAFEX_THREAD_SANITIZER=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target library_tests
TSAN_OPTIONS="suppressions=$PWD/tests/tsan_suppressions.txt" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L 'unit|e2e|hostile'

echo "== fuzz targets (clang, libFuzzer), briefly on their seed corpora"
# Each entry: the fuzzer's folder, its name, its corpus in that folder.
fuzz_targets=(tools/vdevice/fuzz:afc_packet_fuzzer:afc
              tools/vdevice/fuzz:usbmux_request_fuzzer:usbmux
              tools/vdevice/fuzz:lockdown_request_fuzzer:lockdown
              fuzz:device_answers_fuzzer:device_answers)
names=()
for entry in "${fuzz_targets[@]}"; do
  IFS=: read -r _ name _ <<<"$entry"
  names+=("$name")
done
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMAFEX_BUILD_FUZZERS=ON -DLUMAFEX_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${names[@]}"
found=""
trap 'rm -rf "$found"' EXIT  # also when a fuzzer finds a crash
for entry in "${fuzz_targets[@]}"; do
  IFS=: read -r folder name corpus <<<"$entry"
  found=$(mktemp -d)  # new inputs go here; the committed corpus stays as it is
  build-fuzz/"$folder/$name" -max_total_time=12 -timeout=10 \
    -print_final_stats=1 "$found" "$folder/corpus/$corpus"
  rm -rf "$found"
done

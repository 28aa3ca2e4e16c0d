#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs what is missing, builds, and opens lumafex-station: on the phones
# attached to this computer when there are any, else on a virtual phone
# with the demo's sample tree (lumafex-station --demo). Arguments go on to
# the program (--fault reply-delay-ms=5 slows the virtual phone down).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
. ./scripts/compiler-cache.sh

mkdir -p build
log=build/station-build.log
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build build -j"$(nproc)" --target lumafex-station lumafex; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "station.sh: the build failed (its output is in $log)" >&2
  exit 1
fi
if [ ! -x build/station/lumafex-station ]; then
  echo "station.sh: lumafex-station was not built (is qt6-base-dev installed?)" >&2
  exit 1
fi

# `lumafex list` prints a line for each attached device and fails when
# usbmuxd does not run, which it does only while a phone is plugged in.
if [ -n "$(build/tools/lumafex/lumafex -q list 2>/dev/null)" ]; then
  exec build/station/lumafex-station "$@"
fi
echo "station.sh: no phone attached; opening the window on a virtual phone"
exec build/station/lumafex-station --demo "$@"

#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs what is missing, builds the lumafex tool and the virtual device,
# and runs `lumafex demo`: the library at work on a virtual device with a
# sample tree, no hardware needed. Arguments go to the demo, for example
# --reply-delay-ms 5 to watch the progress bars, or --usbmuxd debian (or
# master) to run it through a real usbmuxd daemon, as root. The build's own
# output goes to build/demo-build.log and is shown only when the build
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
. ./scripts/compiler-cache.sh

mkdir -p build
log=build/demo-build.log
echo "building lumafex and lumafex-vdevice (log: $log) ..."
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build build -j "$(nproc)" --target lumafex lumafex-vdevice; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "demo.sh: the build failed; the whole log is in $log" >&2
  exit 1
fi
# The daemon's git master is built into scripts/compat.sh's cache.
case " $* " in
  *" --usbmuxd master "* | *" --usbmuxd=master "*)
    ./scripts/compat.sh --deps-only >>"$log" 2>&1 || {
      tail -n 20 "$log" >&2
      echo "demo.sh: building the daemon's git master failed; the log is in $log" >&2
      exit 1
    } ;;
esac
echo
LUMAFEX_USBMUXD_SCRIPT=$PWD/scripts/usbmuxd-private.sh \
  exec build/tools/lumafex/lumafex demo "$@"

#!/usr/bin/env bash
# Installs what is missing, builds the lumafex tool and the virtual device,
# and runs `lumafex demo`: the library at work on a virtual device with a
# sample tree, no hardware needed. Arguments go to the demo, for example
# --reply-delay-ms 5 to watch the progress bars.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target lumafex lumafex-vdevice
echo
exec build/tools/lumafex/lumafex demo "$@"

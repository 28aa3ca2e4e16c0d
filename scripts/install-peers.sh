#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the Node.js peers the acceptance tests run against the virtual
# device (appium-ios-device, the versions bench/peers/package.json names)
# into build-peers/. Without npm or the registry it says so and leaves the
# tests that need them to skip.
set -uo pipefail
cd "$(dirname "$0")/.."

dir=build-peers
want=bench/peers/package.json
if cmp -s "$want" "$dir/package.json" && [ -d "$dir/node_modules/appium-ios-device" ]; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "install-peers: npm is not installed; the appium-ios-device test will skip" >&2
  exit 0
fi
mkdir -p "$dir"
cp "$want" "$dir/package.json"
echo "Installing appium-ios-device with npm into $dir"
if ! (cd "$dir" && npm install --no-audit --no-fund --silent >npm.log 2>&1); then
  echo "install-peers: npm install failed (see $dir/npm.log); the appium-ios-device test will skip" >&2
  rm -rf "$dir/node_modules/appium-ios-device"
fi
exit 0

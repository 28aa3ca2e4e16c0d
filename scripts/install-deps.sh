#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the Debian packages the build, the tests and the demo need, when
# they are missing. Safe to run again; asks for nothing when all are there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache
  libimobiledevice-dev libusbmuxd-dev libplist-dev libirecovery-1.0-dev
  libusb-1.0-0-dev
  libssl-dev libgtest-dev libgmock-dev
  libcli11-dev nlohmann-json3-dev
  clang libclang-rt-14-dev       # libFuzzer targets
  libimobiledevice-utils         # acceptance tests of the virtual device
  ideviceinstaller               # ... its installation_proxy
  umockdev libumockdev-dev       # its USB testbed: recovery and DFU mode
  irecovery                      # ... as libirecovery's own tool sees them
  usbmuxd                        # the real daemon between library and phone
  binutils tmux                  # symbol checks, terminal tests
  autoconf automake libtool autoconf-archive  # scripts/compat.sh: the newer
  libcurl4-openssl-dev                        # device stacks, built from source
  python3 dpkg-dev               # the tool's tests: JSON checks, the .deb
  groff-base man-db              # and its manual page
  debhelper devscripts lintian   # the Debian packages: build, hardening-check,
  diffoscope-minimal             # lintian, and what differs between two builds
  qt6-base-dev                   # lumafex-station, the desktop application, and its Qt tests
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

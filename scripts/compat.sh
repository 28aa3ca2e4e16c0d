#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the whole tree, and runs the end-to-end suite and the back end's
# unit tests, against the two newer generations of the device stack: the
# 2025 snapshot (libimobiledevice 1.3.0+git20250228 with libusbmuxd 2.1.0)
# and the 1.4.0 release (libusbmuxd 2.1.1), both with libplist 2.7. Every
# target is built, the benchmark's too, as a packager's build on such a
# stack would: what compiles against one generation may not against the
# next. The system's own packages (Debian 12: 1.3.0, libusbmuxd 2.0.2)
# are the third generation, which scripts/test.sh covers in the normal and
# sanitizer builds.
#
# The stacks are built from the source archives in ../shared/deps once, into
# a cache folder named by the archives' hash, and reused by later runs. A
# clone without ../shared/deps skips this run and says so.
#
#   scripts/compat.sh              build what is missing, test both stacks
#   scripts/compat.sh --deps-only  only build the stacks
#
# Environment: LUMAFEX_DEPS (the archives' folder), XDG_CACHE_HOME.
set -euo pipefail
cd "$(dirname "$0")/.."
. ./scripts/compiler-cache.sh

deps_only=0
[ "${1:-}" = "--deps-only" ] && deps_only=1

deps=${LUMAFEX_DEPS:-../shared/deps}
if [ ! -d "$deps" ]; then
  echo "== compatibility run skipped: no dependency sources at $deps"
  exit 0
fi
deps=$(cd "$deps" && pwd)
jobs=$(nproc)

hash=$(cat "$deps"/*.tar.gz | sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/lumafex/deps-$hash
mkdir -p "$cache"

# Builds one autotools project from its archive into `prefix`, finding
# earlier ones through PKG_CONFIG_PATH.
build_project() {
  local archive=$1 prefix=$2 work=$3
  shift 3
  local name
  name=$(basename "$archive" .tar.gz)
  echo "   $name"
  tar -xzf "$deps/$archive" -C "$work"
  (
    cd "$work/$name"
    NOCONFIGURE=1 ./autogen.sh >"$work/$name.log" 2>&1
    ./configure --prefix="$prefix" --disable-static "$@" >>"$work/$name.log" 2>&1
    make -j "$jobs" >>"$work/$name.log" 2>&1
    make install >>"$work/$name.log" 2>&1
  ) || {
    echo "building $name failed; the end of its log:"
    tail -n 30 "$work/$name.log"
    rm -rf "$work"
    return 1
  }
}

# Builds a set of projects into $cache/<folder> unless it is there already.
# The folder appears only once every project in it is installed, so a run
# that was stopped half-way builds it again instead of using half a stack.
build_stack() {
  local folder=$1
  shift
  local prefix=$cache/$folder
  [ -f "$prefix/.complete" ] && return 0
  echo "== building $folder into $prefix"
  rm -rf "$prefix"
  local work
  work=$(mktemp -d)
  local entry
  for entry in "$@"; do
    # shellcheck disable=SC2086  # an entry is "archive [configure options]"
    build_project ${entry%% *} "$prefix" "$work" $([ "$entry" = "${entry#* }" ] || echo "${entry#* }")
  done
  rm -rf "$work"
  touch "$prefix/.complete"
}

pkg_path_of() {
  local folder
  local path=""
  for folder in "$@"; do path+="${path:+:}$cache/$folder/lib/pkgconfig"; done
  echo "$path"
}
lib_path_of() {
  local folder
  local path=""
  for folder in "$@"; do path+="${path:+:}$cache/$folder/lib"; done
  echo "$path"
}

(
  # One run at a time builds the cache.
  flock 9
  export PKG_CONFIG_PATH
  PKG_CONFIG_PATH=$(pkg_path_of base)
  build_stack base "libplist-2.7.0.tar.gz --without-cython" \
    libimobiledevice-glue-1.3.2.tar.gz libtatsu-1.0.5.tar.gz
  PKG_CONFIG_PATH=$(pkg_path_of snapshot base)
  build_stack snapshot libusbmuxd-2.1.0.tar.gz \
    "libimobiledevice-1.3.0-git20250228.tar.gz --without-cython"
  PKG_CONFIG_PATH=$(pkg_path_of 1.4.0 base)
  build_stack 1.4.0 libusbmuxd-2.1.1.tar.gz \
    "libimobiledevice-1.4.0.tar.gz --without-cython"
  # The usbmuxd daemon's git master, which the tests and the benchmark run
  # between the library and the virtual phone on USB (scripts/usbmuxd-private.sh).
  build_stack usbmuxd-master "usbmuxd-1.1.1-git20250915.tar.gz --without-systemd \
    --with-udevrulesdir=$cache/usbmuxd-master/lib/udev/rules.d"
) 9>"$cache/.lock"
[ "$deps_only" -eq 1 ] && exit 0

failed=()
for stack in snapshot 1.4.0; do
  dir=build-compat-$stack
  echo "== end-to-end suite against the $stack stack"
  # A folder configured against another cache (the archives changed) keeps
  # the old paths and probe results in its CMake cache: start it afresh.
  fresh=()
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q "$cache/$stack/" "$dir/CMakeCache.txt"; then
    fresh=(--fresh)
  fi
  PKG_CONFIG_PATH=$(pkg_path_of "$stack" base) \
    cmake "${fresh[@]}" -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUMAFEX_E2E_NETWORK_ADDRESS=linux -DLUMAFEX_BUILD_BENCH=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  # The three generations share a soname; make sure this build loads the
  # stack it was built for and not the system's.
  libraries=$(lib_path_of "$stack" base)
  loaded=$(LD_LIBRARY_PATH=$libraries ldd "$dir"/src/libLumafex.so | grep libimobiledevice-1.0)
  case $loaded in
    *"$cache/$stack/"*) ;;
    *) echo "libLumafex.so in $dir loads the wrong libimobiledevice: $loaded"; exit 1 ;;
  esac
  # The back end's own unit tests too: what it makes of the libraries'
  # answers differs between their versions.
  { LD_LIBRARY_PATH=$libraries ctest --test-dir "$dir" -L e2e --output-on-failure -j "$jobs" &&
    LD_LIBRARY_PATH=$libraries "$dir"/tests/unit/platform/imobiledevice_unit_tests --gtest_brief=1; } ||
    failed+=("$stack")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "== the end-to-end suite failed against: ${failed[*]}"
  exit 1
fi

#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# cmake --install into a temporary prefix gives hosts what they need: the
# example host builds against it with pkg-config and with find_package, and
# runs; what is installed is hardened as hardening-check wants it; the installed tool and virtual device, their manual pages and the
# demo with its recovery steps work from there; and where the virtual
# device's USB module is missing, the demo says so.
LUMAFEX=$1
VDEVICE=$2
BUILD=$3
SOURCE=$4
LIBDIR=$5
USB_MODULE_BUILT=$6 # 1 where umockdev's development files were found
VERSION=$7
HARDENED=$8 # 1 in a build with the hardening flags (not a sanitizer build)
source "$(dirname "$0")/cli_test_lib.sh"
source "$(dirname "$0")/hardening.sh"

prefix="$WORK/prefix"
cmake --install "$BUILD" --prefix "$prefix" >"$WORK/install.log" ||
  { cat "$WORK/install.log" >&2; fail "cmake --install"; }
for file in "$LIBDIR/libLumafex.so.1" "$LIBDIR/libLumafex.so" \
  include/Lumafex.h include/LumafexRunLoop.h "$LIBDIR/pkgconfig/Lumafex.pc" \
  "$LIBDIR/cmake/Lumafex/LumafexConfig.cmake" \
  "$LIBDIR/cmake/Lumafex/LumafexConfigVersion.cmake" \
  bin/lumafex bin/lumafex-vdevice share/man/man1/lumafex.1 \
  share/man/man1/lumafex-vdevice.1 share/bash-completion/completions/lumafex \
  share/doc/lumafex-vdevice/README.md share/doc/liblumafex-dev/examples/device_totals.c; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
if [ "$HARDENED" = 1 ]; then
  command -v hardening-check >/dev/null ||
    fail "hardening-check is needed (scripts/install-deps.sh installs it)"
  # shellcheck disable=SC2046
  expect_hardened $(elf_files "$prefix")
fi
module="$prefix/$LIBDIR/lumafex-vdevice/lumafex-vdevice-usb.so"
if [ "$USB_MODULE_BUILT" = 1 ]; then
  [ -e "$module" ] || fail "the virtual device's USB module is not installed"
fi
# man finds the pages under the prefix.
for page in "lumafex|lumafex - service Apple mobile devices" \
  "lumafex-vdevice|lumafex-vdevice - a virtual Apple mobile device"; do
  MANPATH="$prefix/share/man" man -P cat "${page%%|*}" >"$WORK/man.txt" 2>&1 ||
    { cat "$WORK/man.txt" >&2; fail "man ${page%%|*}"; }
  expect_text "$WORK/man.txt" "${page#*|}"
done

# With pkg-config, strictly, as C; its paths are the prefix's own.
export PKG_CONFIG_PATH="$prefix/$LIBDIR/pkgconfig"
[ "$(pkg-config --modversion Lumafex)" = "$VERSION" ] ||
  fail "pkg-config gives version $(pkg-config --modversion Lumafex), not $VERSION"
libdir=$(pkg-config --variable=libdir Lumafex)
[ "$libdir" = "$prefix/$LIBDIR" ] || fail "pkg-config's libdir is $libdir"
cflags=$(pkg-config --cflags Lumafex)
cflags=${cflags%% }
[ "$cflags" = "-I$prefix/include" ] || fail "pkg-config --cflags gives '$cflags'"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror "$SOURCE/examples/device_totals.c" \
  $(pkg-config --cflags --libs Lumafex) -Wl,-rpath,"$libdir" \
  -o "$WORK/with-pkg-config" || fail "building the example with pkg-config"

# As the README shows for an installation under a prefix: PKG_CONFIG_PATH
# to build, LD_LIBRARY_PATH to run.
# shellcheck disable=SC2046
cc -std=c99 "$SOURCE/examples/device_totals.c" $(pkg-config --cflags --libs Lumafex) \
  -o "$WORK/with-library-path" || fail "building the example without an rpath"

# With find_package(Lumafex) and the imported target.
cmake -S "$SOURCE/examples" -B "$WORK/example-build" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-Werror" >"$WORK/cmake.log" &&
  cmake --build "$WORK/example-build" >>"$WORK/cmake.log" ||
  { cat "$WORK/cmake.log" >&2; fail "building the example with find_package"; }

# Both run against the installed virtual device.
mkdir -p "$WORK/root/DCIM"
write_file "$WORK/root/DCIM/IMG_0001.JPG" 300000 1
write_file "$WORK/root/notes.txt" 1234 2
VDEVICE="$prefix/bin/lumafex-vdevice"
start_vdevice "$WORK/root" --value "DeviceName=Installed Phone"
for example in "$WORK/with-pkg-config" "$WORK/example-build/device_totals" \
  "env LD_LIBRARY_PATH=$libdir $WORK/with-library-path"; do
  # shellcheck disable=SC2086
  expect_exit 0 timeout 120 $example
  expect_text "$WORK/out" "attached: Installed Phone (iPhone9,1)"
  expect_text "$WORK/out" "/: 301234 bytes in 2 files and 1 directories"
done
expect_exit 0 "$prefix/bin/lumafex" -w 30 info ProductType
expect_text "$WORK/out" "ProductType: iPhone9,1"
stop_vdevice
# The installed demo finds the virtual device in its own directory, which
# finds its USB module: the recovery steps run.
expect_demo "$prefix/bin/lumafex" "$prefix/bin/lumafex-vdevice"
# Without the module, the demo names what is missing, not umockdev.
rm -f "$module"
expect_exit 0 env TMPDIR="$WORK" "$prefix/bin/lumafex" demo
expect_text "$WORK/out" "8. recovery     skipped: the virtual device has no USB testbed here"
real=$(realpath "$prefix")
expect_text "$WORK/out" "--usb-testbed needs its module, which is neither at $real/$LIBDIR/lumafex-vdevice/lumafex-vdevice-usb.so nor at $real/bin/lumafex-vdevice-usb.so"
echo "installation: ok"

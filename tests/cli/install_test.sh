#!/usr/bin/env bash
# cmake --install into a temporary prefix gives hosts what they need: the
# example host builds against it with pkg-config and with find_package, and
# runs; the installed tool, its manual page and its demo work from there;
# and CPack makes a .deb with the same contents that depends on the Debian
# packages of the libraries it links.
LUMAFEX=$1
VDEVICE=$2
BUILD=$3
SOURCE=$4
LIBDIR=$5
source "$(dirname "$0")/cli_test_lib.sh"

prefix="$WORK/prefix"
cmake --install "$BUILD" --prefix "$prefix" >"$WORK/install.log" ||
  { cat "$WORK/install.log" >&2; fail "cmake --install"; }
for file in "$LIBDIR/libLumafex.so.1" "$LIBDIR/libLumafex.so" \
  include/Lumafex.h include/LumafexRunLoop.h "$LIBDIR/pkgconfig/Lumafex.pc" \
  "$LIBDIR/cmake/Lumafex/LumafexConfig.cmake" \
  "$LIBDIR/cmake/Lumafex/LumafexConfigVersion.cmake" \
  bin/lumafex bin/lumafex-vdevice share/man/man1/lumafex.1 \
  share/bash-completion/completions/lumafex; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
# man finds the page under the prefix.
MANPATH="$prefix/share/man" man -P cat lumafex >"$WORK/man.txt" 2>&1 ||
  { cat "$WORK/man.txt" >&2; fail "man lumafex"; }
expect_text "$WORK/man.txt" "lumafex - service Apple mobile devices"

# With pkg-config, strictly, as C.
export PKG_CONFIG_PATH="$prefix/$LIBDIR/pkgconfig"
[ "$(pkg-config --modversion Lumafex)" = 1.0.0 ] || fail "pkg-config version"
libdir=$(pkg-config --variable=libdir Lumafex)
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
# The installed demo finds the virtual device in its own directory.
expect_exit 0 env TMPDIR="$WORK" "$prefix/bin/lumafex" demo
expect_text "$WORK/out" "virtual device   $prefix/bin/lumafex-vdevice"
expect_text "$WORK/out" "summary: "

# The Debian package.
command -v dpkg-deb >/dev/null || fail "dpkg-deb is needed"
cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/package" >"$WORK/cpack.log" 2>&1 ||
  { cat "$WORK/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$WORK"/package/lumafex_1.0.0_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for package in libimobiledevice6 libusbmuxd6 libplist3 libirecovery-1.0-3 libssl3 libc6; do
  [[ "$depends" == *"$package "* ]] || fail "the package does not depend on $package: $depends"
done
dpkg-deb -c "$deb" >"$WORK/contents"
for file in "/lib/libLumafex.so.1" /include/Lumafex.h /include/LumafexRunLoop.h \
  /pkgconfig/Lumafex.pc /cmake/Lumafex/LumafexConfig.cmake /bin/lumafex \
  /bin/lumafex-vdevice /share/man/man1/lumafex.1 \
  /share/bash-completion/completions/lumafex; do
  expect_text "$WORK/contents" "$file"
done
echo "installation and package: ok"

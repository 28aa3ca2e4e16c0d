#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# CPack makes the Debian packages as Debian has them: the library, its
# development files, the tool and the virtual device apart, each with the
# files it should have in the multiarch and /usr places, its dependencies,
# stripped binaries whose debug symbols are in -dbgsym packages, compressed
# manual pages and changelogs and a copyright file; lintian finds no error
# in them; and unpacked into a scratch root, the tool's demo runs from
# there with its recovery steps (and without the virtual device's package,
# says it is missing).
LUMAFEX=$1
VDEVICE=$2
BUILD=$3
SOURCE=$4
LIBDIR=$5
USB_MODULE_BUILT=$6 # 1 where umockdev's development files were found
source "$(dirname "$0")/cli_test_lib.sh"

for program in dpkg-deb dpkg-architecture dpkg-gensymbols lintian readelf; do
  command -v "$program" >/dev/null ||
    fail "$program is needed (scripts/install-deps.sh installs it)"
done
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=1.0.0

cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/package" >"$WORK/cpack.log" 2>&1 ||
  { cat "$WORK/cpack.log" >&2; fail "cpack"; }
deb() { ls "$WORK"/package/"$1"_"$version"_*."${2:-deb}"; }

# Each package holds exactly these files and links (folders left out).
module_line=
[ "$USB_MODULE_BUILT" = 1 ] &&
  module_line="usr/lib/$arch/lumafex-vdevice/lumafex-vdevice-usb.so
usr/lib/$arch/lumafex-vdevice/lumafex-vdevice-usb-host.so"
expected_contents() {
  case $1 in
  liblumafex1) printf '%s\n' \
    "usr/lib/$arch/libLumafex.so.1" "usr/lib/$arch/libLumafex.so.$version" \
    usr/share/doc/liblumafex1/changelog.gz usr/share/doc/liblumafex1/copyright ;;
  liblumafex-dev) printf '%s\n' \
    usr/include/Lumafex.h usr/include/LumafexRunLoop.h \
    "usr/lib/$arch/cmake/Lumafex/LumafexConfig.cmake" \
    "usr/lib/$arch/cmake/Lumafex/LumafexConfigVersion.cmake" \
    "usr/lib/$arch/cmake/Lumafex/LumafexTargets-CONFIG.cmake" \
    "usr/lib/$arch/cmake/Lumafex/LumafexTargets.cmake" \
    "usr/lib/$arch/libLumafex.so" "usr/lib/$arch/pkgconfig/Lumafex.pc" \
    usr/share/doc/liblumafex-dev/changelog.gz usr/share/doc/liblumafex-dev/copyright \
    usr/share/doc/liblumafex-dev/examples/CMakeLists.txt \
    usr/share/doc/liblumafex-dev/examples/device_totals.c ;;
  lumafex) printf '%s\n' \
    usr/bin/lumafex usr/share/bash-completion/completions/lumafex \
    usr/share/doc/lumafex/changelog.gz usr/share/doc/lumafex/copyright \
    usr/share/man/man1/lumafex.1.gz ;;
  lumafex-vdevice) printf '%s\n' \
    usr/bin/lumafex-vdevice $module_line \
    usr/share/doc/lumafex-vdevice/README.md usr/share/doc/lumafex-vdevice/changelog.gz \
    usr/share/doc/lumafex-vdevice/copyright usr/share/man/man1/lumafex-vdevice.1.gz ;;
  esac
}
for package in liblumafex1 liblumafex-dev lumafex lumafex-vdevice; do
  dpkg-deb --fsys-tarfile "$(deb "$package")" | tar -t | grep -v '/$' |
    sed -e 's|^\./||' -e 's|LumafexTargets-[a-z]*\.cmake|LumafexTargets-CONFIG.cmake|' |
    sort >"$WORK/contents"
  expected_contents "$package" | sort >"$WORK/expected"
  diff -u "$WORK/expected" "$WORK/contents" >&2 ||
    fail "$package does not hold what it should (- expected, + found)"
done

# Relations: package | field | the packages it must name.
relations=(
  "liblumafex1|Depends|libc6 libimobiledevice6 libusbmuxd6 libplist3 libirecovery-1.0-3 libusb-1.0-0"
  "liblumafex-dev|Depends|liblumafex1 (= $version)"
  "lumafex|Depends|libc6 libimobiledevice6 libusbmuxd6 libplist3 libirecovery-1.0-3 libusb-1.0-0"
  "lumafex|Recommends|usbmuxd"
  "lumafex|Suggests|lumafex-vdevice"
  "lumafex-vdevice|Depends|libc6 libplist3 libssl3"
)
[ "$USB_MODULE_BUILT" = 1 ] && relations+=("lumafex-vdevice|Depends|umockdev libumockdev0")
for relation in "${relations[@]}"; do
  IFS='|' read -r package field wanted <<<"$relation"
  value=$(dpkg-deb -f "$(deb "$package")" "$field")
  if [[ $wanted == *"("* ]]; then
    [[ ", $value, " == *", $wanted, "* ]] || fail "$package $field: '$value' lacks $wanted"
  else
    for name in $wanted; do
      [[ ", $value," =~ ,\ $name[\ ,] ]] || fail "$package $field: '$value' lacks $name"
    done
  fi
done
# A program that links libLumafex.so depends on its package at this
# version (dpkg-shlibdeps cannot tell, the library being of this build).
for package in lumafex lumafex-vdevice; do
  dpkg-deb --fsys-tarfile "$(deb "$package")" | tar -x -C "$WORK" ./usr/bin/"$package"
  if readelf -d "$WORK/usr/bin/$package" | grep 'NEEDED.*libLumafex\.so' >/dev/null; then
    [[ ", $(dpkg-deb -f "$(deb "$package")" Depends), " == *", liblumafex1 (= $version), "* ]] ||
      fail "$package links libLumafex.so.1 but does not depend on liblumafex1 (= $version)"
  fi
done

# Hosts built against 1.0.0 run on any later 1.x; the loader's cache is
# refreshed through dpkg's trigger.
[ "$(dpkg-deb -I "$(deb liblumafex1)" shlibs)" = "libLumafex 1 liblumafex1 (>= $version)" ] ||
  fail "liblumafex1's shlibs: $(dpkg-deb -I "$(deb liblumafex1)" shlibs)"
dpkg-deb -I "$(deb liblumafex1)" triggers | grep -x "activate-noawait ldconfig" >/dev/null ||
  fail "liblumafex1 has no ldconfig trigger"

root="$WORK/root"
debug_root="$WORK/debug-root"
for file in "$WORK"/package/*.deb; do dpkg-deb -x "$file" "$root"; done
for file in "$WORK"/package/*.ddeb; do dpkg-deb -x "$file" "$debug_root"; done

# The symbols file is the library's exports, no more and no fewer.
dpkg-deb -I "$(deb liblumafex1)" symbols >"$WORK/symbols"
dpkg-gensymbols -pliblumafex1 -v"$version" -c4 -I"$WORK/symbols" -O"$WORK/symbols.now" \
  -e"$root/usr/lib/$arch/libLumafex.so.$version" >"$WORK/gensymbols.log" 2>&1 ||
  { cat "$WORK/gensymbols.log" >&2; fail "liblumafex1's symbols file is not the library's exports"; }

# Every binary is stripped; its debug symbols are in the -dbgsym package,
# under its build ID where debuggers look.
for binary in "usr/lib/$arch/libLumafex.so.$version" usr/bin/lumafex \
  usr/bin/lumafex-vdevice $module_line; do
  readelf -S "$root/$binary" >"$WORK/sections"
  ! grep -q '\.debug_info' "$WORK/sections" || fail "$binary is not stripped"
  grep -q '\.gnu_debuglink' "$WORK/sections" || fail "$binary has no debug link"
  id=$(readelf -n "$root/$binary" | sed -n 's/.*Build ID: //p')
  symbols="$debug_root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  readelf -S "$symbols" 2>/dev/null | grep '\.debug_info' >/dev/null ||
    fail "no debug symbols for $binary (build ID $id)"
done
for package in liblumafex1 lumafex lumafex-vdevice; do
  [ "$(dpkg-deb -f "$(deb "$package"-dbgsym ddeb)" Depends)" = "$package (= $version)" ] ||
    fail "$package-dbgsym does not depend on $package at its version"
done

# Manual pages and changelogs: gzip at its highest level, with neither a
# name nor a time stamp in them, so that two builds give the same bytes.
python3 - "$root"/usr/share/man/man1/*.gz "$root"/usr/share/doc/*/changelog.gz <<'PY' || fail "a compressed file is not as Debian wants it"
import sys
for path in sys.argv[1:]:
    header = open(path, "rb").read(10)
    assert header[:3] == b"\x1f\x8b\x08", (path, "not gzip")
    assert header[3] == 0, (path, "holds a file name")
    assert header[4:8] == b"\0\0\0\0", (path, "holds a time stamp")
    assert header[8] == 2, (path, "not compressed at the highest level")
PY

# lintian: no error (warnings are shown in the log).
lintian --fail-on error "$WORK"/package/*.deb "$WORK"/package/*.ddeb \
  >"$WORK/lintian.log" 2>&1 || { cat "$WORK/lintian.log" >&2; fail "lintian"; }

# pkg-config, as installed in /usr: the system's folders, which it leaves
# out of --cflags and --libs.
export PKG_CONFIG_PATH="$root/usr/lib/$arch/pkgconfig"
[ "$(pkg-config --variable=includedir Lumafex)" = /usr/include ] &&
  [ "$(pkg-config --variable=libdir Lumafex)" = "/usr/lib/$arch" ] ||
  fail "the packaged Lumafex.pc: $(cat "$PKG_CONFIG_PATH/Lumafex.pc")"
[ -z "$(pkg-config --cflags Lumafex)" ] ||
  fail "pkg-config --cflags gives '$(pkg-config --cflags Lumafex)'"

# The unpacked tool runs the demo on the unpacked virtual device, with its
# recovery steps where the USB module was built.
expect_demo "$root/usr/bin/lumafex" "$(realpath "$root")/usr/bin/lumafex-vdevice"

# With the tool's package alone (and the library's, if it needs it), the
# demo says which package it lacks.
tool_only="$WORK/tool-only"
dpkg-deb -x "$(deb lumafex)" "$tool_only"
[[ $(dpkg-deb -f "$(deb lumafex)" Depends) != *liblumafex1* ]] ||
  dpkg-deb -x "$(deb liblumafex1)" "$tool_only"
expect_exit 1 "$tool_only/usr/bin/lumafex" demo
expect_text "$WORK/err" "the lumafex-vdevice package has it"
echo "packages: ok"

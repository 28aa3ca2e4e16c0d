#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# debian/ builds the Debian packages as Debian has them, from a copy of the
# tree: the library, its development files, the tool and the virtual device
# apart, each with the files it should have in the multiarch and /usr
# places and its dependencies; stripped binaries, hardened as
# hardening-check wants them, whose debug symbols are in -dbgsym packages;
# the symbols file the library's exports; lintian, pedantic, finds neither
# error nor warning in the source and binary packages, and each tag it
# still shows is explained in README.md; a second build in another folder,
# at another time, with debuild, gives the same bytes; and unpacked into a
# scratch root, the tool's demo runs from there with its recovery steps
# (and without the virtual device's package, says it is missing).
LUMAFEX=$1
VDEVICE=$2
BUILD=$3
SOURCE=$4
LIBDIR=$5
USB_MODULE_BUILT=$6 # 1 where umockdev's development files were found
VERSION=$7
source "$(dirname "$0")/cli_test_lib.sh"
source "$(dirname "$0")/hardening.sh"

for program in dpkg-buildpackage debuild dh dpkg-deb dpkg-architecture \
  dpkg-gensymbols lintian hardening-check readelf; do
  command -v "$program" >/dev/null ||
    fail "$program is needed (scripts/install-deps.sh installs it)"
done
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
# The suites ran in the build this test belongs to: the package builds
# leave them out, and so need none of the test-only Build-Depends.
export DEB_BUILD_OPTIONS="nocheck parallel=$jobs" DEB_BUILD_PROFILES=nocheck

# copy_tree DESTINATION: the tree as it is now, without build folders;
# with git, the files it tracks or would (new ones included).
copy_tree() {
  mkdir -p "$1"
  if git -C "$SOURCE" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$SOURCE" && git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do
        [ -e "$file" ] && printf '%s\0' "$file"
      done | xargs -0 cp --parents -P -t "$1")
  else
    tar -C "$SOURCE" --exclude='./build*' --exclude='./obj-*' -c . | tar -C "$1" -x
  fi
}

# Both builds hit the same compiler cache: paths are hashed relative to
# $WORK, under which both trees are.
export CCACHE_BASEDIR=$WORK
[ -f "$SOURCE/scripts/compiler-cache.sh" ] && . "$SOURCE/scripts/compiler-cache.sh"

first="$WORK/first"
copy_tree "$first/lumafex"
(cd "$first/lumafex" && dpkg-buildpackage -us -uc) >"$WORK/build.log" 2>&1 ||
  { tail -n 60 "$WORK/build.log" >&2; fail "dpkg-buildpackage (its log is above)"; }
deb() { ls "$first/$1_${VERSION}_"*.deb; }

# Each package holds exactly these files and links (folders left out).
module_lines=
[ "$USB_MODULE_BUILT" = 1 ] &&
  module_lines="usr/lib/$arch/lumafex-vdevice/lumafex-vdevice-usb.so
usr/lib/$arch/lumafex-vdevice/lumafex-vdevice-usb-host.so"
docs() { printf '%s\n' "usr/share/doc/$1/changelog.gz" "usr/share/doc/$1/copyright"; }
expected_contents() {
  case $1 in
  liblumafex1) printf '%s\n' \
    "usr/lib/$arch/libLumafex.so.1" "usr/lib/$arch/libLumafex.so.1.0.0"
    docs liblumafex1 ;;
  liblumafex-dev) printf '%s\n' \
    usr/include/Lumafex.h usr/include/LumafexRunLoop.h \
    "usr/lib/$arch/cmake/Lumafex/LumafexConfig.cmake" \
    "usr/lib/$arch/cmake/Lumafex/LumafexConfigVersion.cmake" \
    "usr/lib/$arch/cmake/Lumafex/LumafexTargets-CONFIG.cmake" \
    "usr/lib/$arch/cmake/Lumafex/LumafexTargets.cmake" \
    "usr/lib/$arch/libLumafex.so" "usr/lib/$arch/pkgconfig/Lumafex.pc" \
    usr/share/doc/liblumafex-dev/examples/CMakeLists.txt \
    usr/share/doc/liblumafex-dev/examples/device_totals.c
    docs liblumafex-dev ;;
  lumafex) printf '%s\n' \
    usr/bin/lumafex usr/share/bash-completion/completions/lumafex \
    usr/share/man/man1/lumafex.1.gz
    docs lumafex ;;
  lumafex-vdevice) printf '%s\n' \
    usr/bin/lumafex-vdevice $module_lines \
    usr/share/doc/lumafex-vdevice/README.md.gz usr/share/man/man1/lumafex-vdevice.1.gz
    docs lumafex-vdevice ;;
  lumafex-station) printf '%s\n' \
    usr/bin/lumafex-station usr/share/applications/lumafex-station.desktop \
    usr/share/icons/hicolor/scalable/apps/lumafex-station.svg \
    usr/share/man/man1/lumafex-station.1.gz
    docs lumafex-station ;;
  *) fail "package_test.sh does not know what $1 holds: add it to expected_contents" ;;
  esac
}
# Every package debian/control describes (the desktop application's only
# where its Qt was found), with the ones every build makes among them.
packages=()
for file in "$first"/*_"$VERSION"_*.deb; do
  name=$(basename "$file")
  [[ $name == *-dbgsym_* ]] || packages+=("${name%%_*}")
done
for package in liblumafex1 liblumafex-dev lumafex lumafex-vdevice; do
  [[ " ${packages[*]} " == *" $package "* ]] || fail "no $package package was built"
done
for package in "${packages[@]}"; do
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
  "liblumafex-dev|Depends|liblumafex1 (= $VERSION)"
  "lumafex|Depends|libc6 libimobiledevice6 libusbmuxd6 libplist3 libirecovery-1.0-3 libusb-1.0-0"
  "lumafex|Recommends|usbmuxd bash-completion"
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
# A program that links libLumafex.so depends on liblumafex1 (dpkg-shlibdeps
# gives that from the symbols file).
for package in "${packages[@]}"; do
  dpkg-deb --fsys-tarfile "$(deb "$package")" | tar -x -C "$WORK" --wildcards './usr/bin/*' 2>/dev/null ||
    continue
  if readelf -d "$WORK/usr/bin/$package" | grep 'NEEDED.*libLumafex\.so' >/dev/null; then
    [[ ", $(dpkg-deb -f "$(deb "$package")" Depends), " == *", liblumafex1 (>= 1.0.0)"* ]] ||
      fail "$package links libLumafex.so.1 but does not depend on liblumafex1 (>= 1.0.0)"
  fi
done

# Hosts built against 1.0.0 run on any later 1.x; the loader's cache is
# refreshed through dpkg's trigger.
[ "$(dpkg-deb -I "$(deb liblumafex1)" shlibs)" = "libLumafex 1 liblumafex1 (>= 1.0.0)" ] ||
  fail "liblumafex1's shlibs: $(dpkg-deb -I "$(deb liblumafex1)" shlibs)"
dpkg-deb -I "$(deb liblumafex1)" triggers | grep -x "activate-noawait ldconfig" >/dev/null ||
  fail "liblumafex1 has no ldconfig trigger"

root="$WORK/root"
debug_root="$WORK/debug-root"
for package in "${packages[@]}"; do dpkg-deb -x "$(deb "$package")" "$root"; done
for file in "$first"/*-dbgsym_*.deb; do dpkg-deb -x "$file" "$debug_root"; done

# The symbols file is the library's exports, no more and no fewer (the
# build checks it too: debian/rules sets the strictest check level).
dpkg-deb -I "$(deb liblumafex1)" symbols >"$WORK/symbols"
dpkg-gensymbols -pliblumafex1 -v"$VERSION" -c4 -I"$WORK/symbols" -O"$WORK/symbols.now" \
  -e"$root/usr/lib/$arch/libLumafex.so.1.0.0" >"$WORK/gensymbols.log" 2>&1 ||
  { cat "$WORK/gensymbols.log" >&2; fail "liblumafex1's symbols file is not the library's exports"; }

# Every binary is stripped and hardened; its debug symbols are in the
# -dbgsym package, under its build ID where debuggers look.
elf_files=$(elf_files "$root")
[ "$(echo "$elf_files" | wc -l)" -ge 3 ] || fail "too few ELF files found: $elf_files"
# shellcheck disable=SC2086
expect_hardened $elf_files
for binary in $elf_files; do
  name=${binary#"$root/"}
  readelf -S "$binary" >"$WORK/sections"
  ! grep -q '\.debug_info' "$WORK/sections" || fail "$name is not stripped"
  id=$(readelf -n "$binary" | sed -n 's/.*Build ID: //p')
  symbols="$debug_root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  readelf -S "$symbols" 2>/dev/null | grep '\.debug_info' >/dev/null ||
    fail "no debug symbols for $name (build ID $id)"
done
for file in "$first"/*-dbgsym_*.deb; do
  package=$(basename "${file%%-dbgsym_*}")
  [ "$(dpkg-deb -f "$file" Depends)" = "$package (= $VERSION)" ] ||
    fail "$package-dbgsym does not depend on $package at its version"
done

# lintian, pedantic, on the source and binary packages: no error and no
# warning; every tag it still shows (information, pedantic) is in README's
# packaging section with why it stays.
lintian --pedantic --display-info "$first"/*.changes >"$WORK/lintian.log" 2>&1
if grep -E '^[EW]: ' "$WORK/lintian.log" >&2; then
  fail "lintian finds errors or warnings (above)"
fi
awk '/^### Debian packages/ { inside = 1; next } inside && /^##/ { exit } inside' \
  "$SOURCE/README.md" >"$WORK/packaging.md"
for tag in $(sed -nE 's/^[IP]: [^ ]+( source)?: ([a-z0-9+.-]+).*/\2/p' "$WORK/lintian.log" | sort -u); do
  grep -qF "\`$tag\`" "$WORK/packaging.md" ||
    fail "lintian shows $tag, which README.md's section on the Debian packages does not explain: $(grep -F "$tag" "$WORK/lintian.log")"
done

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

# Reproducible: the same tree built again with debuild, in a folder of
# another name and depth, its files a day newer, in another time zone,
# locale and umask, gives the same bytes (SOURCE_DATE_EPOCH comes from
# debian/changelog). The compiler runs again for this build rather than
# the cache answering (CCACHE_RECACHE), so that its own output is compared.
second="$WORK/second-build/of/the/same"
copy_tree "$second/lumafex"
find "$second/lumafex" -exec touch -h -d "@$(($(date +%s) + 86400))" {} +
(cd "$second/lumafex" && umask 002 && TZ=Pacific/Chatham LC_ALL=C.UTF-8 CCACHE_RECACHE=1 \
  debuild --no-lintian -e CCACHE_DIR -e CCACHE_BASEDIR -e CCACHE_NOHASHDIR \
    -e CCACHE_MAXSIZE -e CCACHE_RECACHE -e CMAKE_C_COMPILER_LAUNCHER \
    -e CMAKE_CXX_COMPILER_LAUNCHER -e TZ -us -uc) >"$WORK/build-second.log" 2>&1 ||
  { tail -n 60 "$WORK/build-second.log" >&2; fail "debuild (its log is above)"; }
for file in "$first"/*.deb; do
  name=$(basename "$file")
  [ -e "$second/$name" ] || fail "the second build made no $name"
  if ! cmp -s "$file" "$second/$name"; then
    command -v diffoscope >/dev/null && diffoscope "$file" "$second/$name" >&2
    fail "$name differs between two builds of the same tree"
  fi
done
[ "$(cd "$first" && ls ./*.deb)" = "$(cd "$second" && ls ./*.deb)" ] ||
  fail "the two builds made different packages"
echo "packages: ok"

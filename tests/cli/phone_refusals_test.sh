#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# What a phone refuses its computer, as the virtual device decides it for
# afcd's user: the tool copies what that user may read, and for each
# refusal says what it met, with the path, and what can be done.
LUMAFEX=$1
VDEVICE=$2
source "$(dirname "$0")/cli_test_lib.sh"

root="$WORK/root"
local_dir="$WORK/local"
mkdir -p "$root" "$local_dir"
# Read-only media, a folder its user may not read and one it may not change.
write_file "$root/DCIM/100APPLE/IMG_0001.JPG" 300001 1
write_file "$root/DCIM/100APPLE/IMG_0002.JPG" 1000 2
write_file "$root/PhotoData/UBF/hidden.bin" 100 3
write_file "$root/PhotoData/Thumbs/t.jpg" 100 4
write_file "$root/Books/book.epub" 2000 5
write_file "$local_dir/new.bin" 1000 6
mkdir -p "$local_dir/Album"
write_file "$local_dir/Album/a.jpg" 1000 7
chmod 444 "$root/DCIM/100APPLE/IMG_0001.JPG" "$root/DCIM/100APPLE/IMG_0002.JPG"
chmod 555 "$root/DCIM/100APPLE" "$root/Books"
chmod 000 "$root/PhotoData/UBF"
cleanup_modes() { chmod -R u+rwx "$root" 2>/dev/null || true; }
trap 'cleanup_modes; cleanup' EXIT
start_vdevice "$root"
L() { "$LUMAFEX" -w 30 "$@"; }

# Read-only files come whole, alone and in a tree.
expect_exit 0 L -q get /DCIM/100APPLE/IMG_0001.JPG "$local_dir/one.jpg"
cmp "$root/DCIM/100APPLE/IMG_0001.JPG" "$local_dir/one.jpg" || fail "get of a read-only file"
expect_exit 0 L -q pull /DCIM "$local_dir/DCIM"
diff -r "$root/DCIM" "$local_dir/DCIM" || fail "pull of a read-only tree"

# Each refusal, with the command's own prefix and the path it met.
# arguments | message on standard error (a part of it)
cases=(
  # The tool's pull measures first, which meets the folder.
  "pull /PhotoData $local_dir/PhotoData|the device tree could not be measured (AFCGetDirectoryInfoEx returned 10: the device does not let its user read the folder /PhotoData/UBF; a phone keeps some folders from its computer"
  "du /PhotoData|/PhotoData: AFCGetDirectoryInfoEx returned 10: the device does not let its user read the folder /PhotoData/UBF"
  "put $local_dir/new.bin /Books/new.bin|AFCPutFile returned 10: the device does not let its user write /Books/new.bin (a file it may only read, or a folder it may not change)"
  "push $local_dir/Album /Books/Album|AFCUploadDir returned 10: the device does not let its user write into /Books/Album or a folder inside it"
  "rm /Books/book.epub|/Books/book.epub: AFCDeleteFile returned 10: the device does not let its user change the folder that holds /Books/book.epub"
  "mkdir /Books/Shelf|/Books/Shelf: AFCMkdir returned 10: the device does not let its user change the folder that holds /Books/Shelf"
)
for case in "${cases[@]}"; do
  IFS='|' read -r arguments message <<<"$case"
  # shellcheck disable=SC2086 # the table holds whole argument lists
  expect_exit 1 L $arguments
  expect_text "$WORK/err" "$message"
done
[ ! -e "$local_dir/PhotoData" ] || fail "a refused pull left a partial copy"
[ -f "$root/Books/book.epub" ] || fail "a refused rm removed the file"
[ ! -e "$root/Books/new.bin" ] || fail "a refused put left a file"

# A file the phone's user may not read at all.
chmod 000 "$root/DCIM/100APPLE/IMG_0002.JPG"
expect_exit 1 L get /DCIM/100APPLE/IMG_0002.JPG "$local_dir/two.jpg"
expect_text "$WORK/err" "AFCGetFile returned 10: the device does not let its user read /DCIM/100APPLE/IMG_0002.JPG"
[ ! -e "$local_dir/two.jpg" ] || fail "a refused get left a file"

# A phone that fills up in the middle of a file: the file it was writing is
# of no use cut short, so it is removed and named; every file that stays is
# whole. Over the phone's link, where writes are answered after the next
# ones went out.
full="$WORK/full"
mkdir -p "$full"
for i in 1 2 3 4 5 6; do write_file "$local_dir/Photos/IMG_000$i.HEIC" 200000 "$((10 + i))"; done
start_vdevice "$full" --link usb2 --fault full-after-bytes=500000
expect_exit 1 L -q push "$local_dir/Photos" /Photos
cut=$(sed -n 's|.*; the partly written file \(/Photos/IMG_000[1-6].HEIC\) was removed; the files copied before stay on the device$|\1|p' "$WORK/err")
[ -n "$cut" ] || fail "a push onto a full phone did not name the file it cut: $(cat "$WORK/err")"
expect_text "$WORK/err" "AFCUploadDir returned 18: no space left on the device"
[ ! -e "$full$cut" ] || fail "the cut file $cut stays on the phone"
whole=0
for copy in "$full"/Photos/*; do
  cmp "$copy" "$local_dir/Photos/$(basename "$copy")" || fail "$copy is not whole"
  whole=$((whole + 1))
done
[ "$whole" = 2 ] || fail "$whole whole files on the phone, not the 2 that fit"
# One file that does not fit, new and over an older copy.
write_file "$local_dir/big.mov" 600000 20
write_file "$full/old.mov" 1000 21
for target in /big.mov /old.mov; do
  start_vdevice "$full" --link usb2 --fault full-after-bytes=500000
  expect_exit 1 L -q put "$local_dir/big.mov" "$target"
  expect_line "$WORK/err" "lumafex put: $local_dir/big.mov -> $target: AFCPutFile returned 18: no space left on the device; the partly written file $target was removed"
  [ ! -e "$full$target" ] || fail "a put onto a full phone left $target"
done
# A sync that fills the phone stops there the same way.
start_vdevice "$full" --link usb2 --fault full-after-bytes=500000
expect_exit 1 L -q push --sync "$local_dir/Photos" /Synced
cut=$(sed -n 's|.*AFCPutFile returned 18: no space left on the device; the partly written file \(/Synced/IMG_000[1-6].HEIC\) was removed; 2 files were brought up to date before.*|\1|p' "$WORK/err")
[ -n "$cut" ] && [ ! -e "$full$cut" ] ||
  fail "a sync onto a full phone did not remove the file it cut: $(cat "$WORK/err")"
for copy in "$full"/Synced/*; do
  cmp "$copy" "$local_dir/Photos/$(basename "$copy")" || fail "$copy is not whole"
done
[ "$(ls "$full/Synced" | wc -l)" = 2 ] || fail "a sync onto a full phone left: $(ls "$full/Synced")"
echo "phone refusals: ok"

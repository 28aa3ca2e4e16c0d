#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Modification times kept by every copy, and pull --sync / push --sync,
# which bring a copy up to date instead of copying it again.
LUMAFEX=$1
VDEVICE=$2
source "$(dirname "$0")/cli_test_lib.sh"

root="$WORK/root"
mine="$WORK/mine"
mkdir -p "$root" "$mine"
for i in 1 2 3; do write_file "$root/DCIM/100APPLE/IMG_000$i.JPG" 20000 "$i"; done
write_file "$root/DCIM/101APPLE/IMG_0101.JPG" 3000 9
touch -d '2021-05-06 07:08:09' "$root/DCIM/100APPLE/IMG_0001.JPG"
touch -d '2020-01-02 03:04:05' "$root/DCIM/101APPLE" "$root/DCIM"
start_vdevice "$root"
L() { "$LUMAFEX" -w 30 "$@"; }
mtime() { stat -c %Y "$1"; }

# expect_same_time A B: A and B have the same modification time.
expect_same_time() {
  [ "$(mtime "$1")" = "$(mtime "$2")" ] ||
    fail "$2 has the time $(mtime "$2"), not $(mtime "$1") as $1"
}

# get, pull and put keep the times of what they copy.
expect_exit 0 L get /DCIM/100APPLE/IMG_0001.JPG "$mine/got.jpg"
expect_same_time "$root/DCIM/100APPLE/IMG_0001.JPG" "$mine/got.jpg"
expect_exit 0 L pull /DCIM "$mine/pulled"
expect_same_time "$root/DCIM/100APPLE/IMG_0001.JPG" \
  "$mine/pulled/100APPLE/IMG_0001.JPG"
expect_same_time "$root/DCIM/101APPLE" "$mine/pulled/101APPLE"
expect_same_time "$root/DCIM" "$mine/pulled"
touch -d '2019-09-09 09:09:09' "$mine/got.jpg"
expect_exit 0 L put "$mine/got.jpg" /put.jpg
expect_same_time "$mine/got.jpg" "$root/put.jpg"

# pull --sync: the destination is the copy itself, made when missing.
expect_exit 0 L pull --sync /DCIM "$mine/D"
expect_line "$WORK/out" "/DCIM -> $mine/D: 4 copied (61.5 KiB), 0 up to date, 0 removed in $(sed -n 's/.* removed in //p' "$WORK/out")"
diff -r "$root/DCIM" "$mine/D" || fail "pull --sync did not copy the tree"
expect_same_time "$root/DCIM/100APPLE/IMG_0001.JPG" "$mine/D/100APPLE/IMG_0001.JPG"
# Run again, nothing is copied; a file changed on the device is.
expect_exit 0 L pull --sync --json /DCIM "$mine/D"
[ "$(json_get "$WORK/out" '(d["copied"], d["skipped"], d["removed"])')" = "(0, 4, 0)" ] ||
  fail "a second sync copied again: $(cat "$WORK/out")"
write_file "$root/DCIM/100APPLE/IMG_0002.JPG" 25000 22
rm "$root/DCIM/100APPLE/IMG_0003.JPG"
echo mine >"$mine/D/101APPLE/notes.txt"
expect_exit 0 L pull --sync --json /DCIM "$mine/D"
[ "$(json_get "$WORK/out" '(d["copied"], d["skipped"], d["removed"])')" = "(1, 2, 0)" ] ||
  fail "the changed file was not the one copied: $(cat "$WORK/out")"
cmp "$root/DCIM/100APPLE/IMG_0002.JPG" "$mine/D/100APPLE/IMG_0002.JPG" ||
  fail "the changed file was not brought up to date"
[ -e "$mine/D/100APPLE/IMG_0003.JPG" ] && [ -e "$mine/D/101APPLE/notes.txt" ] ||
  fail "a sync without --delete removed something"
# --delete removes what the device no longer has.
expect_exit 0 L pull --sync --delete --json /DCIM "$mine/D"
[ "$(json_get "$WORK/out" '(d["copied"], d["removed"])')" = "(0, 2)" ] ||
  fail "--delete removed other than two: $(cat "$WORK/out")"
diff -r "$root/DCIM" "$mine/D" || fail "pull --sync --delete left a difference"
expect_exit 2 L pull --delete /DCIM "$mine/D"

# push --sync, the other way, the device's copies taking the local times.
mkdir -p "$mine/up/sub"
write_file "$mine/up/a.bin" 1000 31
write_file "$mine/up/sub/b.bin" 2000 32
touch -d '2018-08-08 08:08:08' "$mine/up/a.bin"
expect_exit 0 L push --sync --json "$mine/up" /Up
[ "$(json_get "$WORK/out" '(d["copied"], d["skipped"])')" = "(2, 0)" ] ||
  fail "push --sync: $(cat "$WORK/out")"
diff -r "$mine/up" "$root/Up" || fail "push --sync did not copy the tree"
expect_same_time "$mine/up/a.bin" "$root/Up/a.bin"
expect_exit 0 L push --sync --json "$mine/up" /Up
[ "$(json_get "$WORK/out" '(d["copied"], d["skipped"])')" = "(0, 2)" ] ||
  fail "a second push --sync copied again: $(cat "$WORK/out")"
echo stale >"$root/Up/stale.txt"
mkdir -p "$root/Up/gone/deeper"
expect_exit 0 L push --sync --delete --json "$mine/up" /Up
[ "$(json_get "$WORK/out" '(d["copied"], d["removed"])')" = "(0, 2)" ] ||
  fail "push --sync --delete: $(cat "$WORK/out")"
diff -r "$mine/up" "$root/Up" || fail "push --sync --delete left a difference"

# A file where the source has a folder is left and named.
rm -rf "$mine/D/101APPLE" && echo in-the-way >"$mine/D/101APPLE"
expect_exit 1 L pull --sync /DCIM "$mine/D"
expect_text "$WORK/err" "1 entry was not synced, because an entry of another kind is in the way in the destination: 101APPLE"
[ "$(cat "$mine/D/101APPLE")" = in-the-way ] || fail "the entry in the way was changed"

# The entries' information is asked many at a time; a device that refuses
# requests in flight is asked again one at a time, and the sync is the same.
start_vdevice "$root" --fault refuse-in-flight
expect_exit 0 L pull --sync --json /DCIM "$mine/D2"
expect_exit 0 L pull --sync --json /DCIM "$mine/D2"
[ "$(json_get "$WORK/out" '(d["copied"], d["skipped"])')" = "(0, 3)" ] ||
  fail "a sync with requests refused in flight: $(cat "$WORK/out")"

# A device that will not take a file's time keeps its own, and says so.
start_vdevice "$root" --fault afc-error=SET_FILE_MOD_TIME:15
expect_exit 0 L put "$mine/got.jpg" /refused.jpg
expect_text "$WORK/err" "the device kept its own modification time for 1 file (status 15"
cmp "$mine/got.jpg" "$root/refused.jpg" || fail "the refused time cost the copy"

echo "sync: ok"

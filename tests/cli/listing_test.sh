#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# ls, mv, df and rm -r through the device's own listing, against the
# virtual device.
LUMAFEX=$1
VDEVICE=$2
source "$(dirname "$0")/cli_test_lib.sh"

root="$WORK/root"
mkdir -p "$root/DCIM/100APPLE" "$root/DCIM/Été" "$root/Empty"
write_file "$root/DCIM/100APPLE/IMG_0001.JPG" 3000 1
write_file "$root/DCIM/b.txt" 17 2
ln -s b.txt "$root/DCIM/link"
printf x >"$root/DCIM/new"$'\n'"line"
start_vdevice "$root"
L() { "$LUMAFEX" -w 30 "$@"; }

# ls: names in order, directories marked with -p; a name with a control
# character is shown escaped and quoted, never raw; -l gives type, links,
# size, time and a link's target; -R walks the tree; a file lists itself.
# arguments | the output, exactly
ls_cases=(
  "ls|DCIM
Empty"
  "ls -p /DCIM/|100APPLE/
b.txt
link
\"new\\x0aline\"
Été/"
  "ls -R /DCIM|/DCIM:
100APPLE
b.txt
link
\"new\\x0aline\"
Été

/DCIM/100APPLE:
IMG_0001.JPG

/DCIM/Été:"
  "ls /DCIM/b.txt|/DCIM/b.txt"
  "ls /Empty /DCIM/100APPLE|/Empty:

/DCIM/100APPLE:
IMG_0001.JPG"
)
for case in "${ls_cases[@]}"; do
  arguments=${case%%|*}
  wanted=${case#*|}
  # shellcheck disable=SC2086
  expect_exit 0 L $arguments
  [ "$(cat "$WORK/out")" = "$wanted" ] || fail "$arguments gave: $(cat "$WORK/out")"
done
expect_exit 0 L ls -l /DCIM
grep -Eq '^l +1 +5  [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}Z  link -> b\.txt$' "$WORK/out" ||
  fail "ls -l of a link: $(cat "$WORK/out")"
grep -Eq '^- +1 +17  .*  b\.txt$' "$WORK/out" || fail "ls -l of a file: $(cat "$WORK/out")"
grep -Eq '^d +[0-9]+ +[0-9]+  .*  100APPLE$' "$WORK/out" || fail "ls -l of a directory: $(cat "$WORK/out")"
# Times in UTC whatever the zone, as stat gives them; -h for sizes.
truncate -s 1000000 "$root/DCIM/b.txt"
touch -d '2026-12-23 17:35:10 UTC' "$root/DCIM/b.txt"
expect_exit 0 env TZ=Asia/Tokyo "$LUMAFEX" -w 30 ls -lh /DCIM/b.txt
expect_line "$WORK/out" "-   1    976.6 KiB  2026-12-23 17:35Z  /DCIM/b.txt"
expect_exit 0 L stat /DCIM/b.txt
expect_text "$WORK/out" "2026-12-23T17:35:10Z"
truncate -s 17 "$root/DCIM/b.txt"

# --json: one array of entries, with -R the whole tree.
expect_exit 0 L ls --json -R /DCIM
python3 - "$WORK/out" <<'PY' || fail "ls --json -R: $(cat "$WORK/out")"
import json, sys
d = json.load(open(sys.argv[1]))
by_path = {e["path"]: e for e in d}
assert sorted(by_path) == ["/DCIM/100APPLE", "/DCIM/100APPLE/IMG_0001.JPG", "/DCIM/b.txt",
                           "/DCIM/link", "/DCIM/new\nline", "/DCIM/Été"], sorted(by_path)
img = by_path["/DCIM/100APPLE/IMG_0001.JPG"]
assert (img["name"], img["type"], img["size"], img["links"]) == ("IMG_0001.JPG", "file", 3000, 1), img
assert isinstance(img["modified_ns"], int) and img["modified"].endswith("Z"), img
assert by_path["/DCIM/link"]["link_target"] == "b.txt", by_path["/DCIM/link"]
assert by_path["/DCIM/Été"]["type"] == "directory" and by_path["/DCIM/b.txt"]["link_target"] is None
PY
expect_exit 1 L ls /missing /DCIM/100APPLE
expect_text "$WORK/err" "lumafex ls: /missing: status 8: no such file or directory on the device"
expect_text "$WORK/out" "IMG_0001.JPG"

# mv: a rename, into a directory under the source's name, over a file; and
# what it refuses before asking the device.
expect_exit 0 L mv /DCIM/b.txt /DCIM/c.txt
[ -f "$root/DCIM/c.txt" ] && [ ! -e "$root/DCIM/b.txt" ] || fail "mv did not rename"
expect_text "$WORK/out" "/DCIM/b.txt -> /DCIM/c.txt"
expect_exit 0 L mv /DCIM/Été /Empty
[ -d "$root/Empty/Été" ] || fail "mv into a directory: $(ls -R "$root")"
write_file "$root/over.txt" 5 3
expect_exit 0 L mv /DCIM/c.txt /over.txt
[ "$(stat -c %s "$root/over.txt")" = 17 ] || fail "mv over a file kept the old one"
# arguments | the message
mv_failures=(
  "mv /missing /x|lumafex mv: /missing: status 8: no such file or directory on the device"
  "mv / /x|lumafex mv: refusing to move the device's root"
  "mv /DCIM /DCIM/100APPLE|lumafex mv: cannot move /DCIM into itself (/DCIM/100APPLE/DCIM)"
  "mv /over.txt /over.txt|lumafex mv: /over.txt and /over.txt are the same path"
  "mv /over.txt /nowhere/x|lumafex mv: /over.txt -> /nowhere/x: the device's rename failed: status 8: no such file or directory on the device"
)
for case in "${mv_failures[@]}"; do
  IFS='|' read -r arguments wanted <<<"$case"
  # shellcheck disable=SC2086
  expect_exit 1 L $arguments
  [ "$(cat "$WORK/err")" = "$wanted" ] || fail "$arguments: $(cat "$WORK/err")"
done
[ -f "$root/over.txt" ] && [ -d "$root/DCIM/100APPLE" ] || fail "a refused mv moved something"

# df: the device's figures, those of a 32 GB iPhone 7's data partition
# (the disk less its system's sixth), with no more free than the served
# file system has.
expect_exit 0 L df --json
python3 - "$WORK/out" "$root" <<'PY' || fail "df --json: $(cat "$WORK/out")"
import json, os, sys
d = json.load(open(sys.argv[1]))
fs = os.statvfs(sys.argv[2])
assert d["total_bytes"] == 32000000000 - 32000000000 // 6, d
assert d["free_bytes"] <= fs.f_bavail * fs.f_frsize + (64 << 20), d
assert d["used_bytes"] + d["free_bytes"] == d["total_bytes"], d
assert d["block_size"] > 0 and d["model"], d
PY
cp "$WORK/out" "$WORK/df.json"
# The text gives the same figures, and the share used rounded up, so that
# a phone 99.5 % full never shows 99 % (the phone above is 24.99... % full:
# 25 %).
expect_exit 0 L df
python3 - "$WORK/out" "$WORK/df.json" <<'PY' || fail "df: $(cat "$WORK/out")"
import json, math, re, sys
text = open(sys.argv[1]).read()
d = json.load(open(sys.argv[2]))
number = lambda label: int(re.search(label + r":.*\(([\d,]+) bytes", text).group(1).replace(",", ""))
total, used, free = number("total"), number("used"), number("free")
percent = int(re.search(r"bytes, (\d+)%\)", text).group(1))
assert percent == math.ceil(used * 100 / total), (percent, used, total)
# The phone's free space follows the served file system's only when that
# has less room: where both runs saw the same, every figure is the same.
if d["free_bytes"] == free:
    assert (total, used) == (d["total_bytes"], d["used_bytes"]), (text, d)
PY

# rm -r of a tree larger than TMPDIR's free space (a sparse file of more
# than is free there): nothing is copied, so it goes, and TMPDIR is
# untouched.
mkdir -p "$WORK/tmp" "$root/Big/sub/deeper"
free=$(df --output=avail -B1 "$WORK/tmp" | tail -n 1)
truncate -s $((free + (1 << 30))) "$root/Big/sub/huge.bin"
write_file "$root/Big/sub/deeper/small.bin" 100 4
expect_exit 0 env TMPDIR="$WORK/tmp" "$LUMAFEX" -w 30 rm -r /Big
expect_line "$WORK/out" "/Big: removed with everything in it"
[ ! -e "$root/Big" ] || fail "rm -r left: $(ls -R "$root/Big")"
[ -z "$(ls -A "$WORK/tmp")" ] || fail "rm -r wrote to TMPDIR: $(ls -A "$WORK/tmp")"

# A device without the one request that removes a tree gets the walk,
# which counts what it removes.
mkdir -p "$root/Walked/a/b"
touch "$root/Walked/1" "$root/Walked/a/2" "$root/Walked/a/b/3"
start_vdevice "$root" --fault afc-error=REMOVE_PATH_AND_CONTENTS:6
expect_exit 0 L rm -r /Walked
expect_line "$WORK/out" "/Walked: removed 3 files and 3 directories"
[ ! -e "$root/Walked" ] || fail "rm -r by the walk left: $(ls -R "$root/Walked")"

# A device that lists names that are not plain names ("../escape", "a/b"):
# ls shows them, never follows them, and fails; rm -r, walking the tree
# where the device cannot remove it in one request, refuses it whole.
mkdir -p "$root/Tree/sub"
echo kept >"$root/Tree/sub/file"
start_vdevice "$root" --fault hostile-names --fault afc-error=REMOVE_PATH_AND_CONTENTS:15
expect_exit 1 L ls /Tree
[ "$(cat "$WORK/out")" = $'../escape\na/b\nsub' ] || fail "ls of hostile names: $(cat "$WORK/out")"
expect_text "$WORK/err" "lumafex ls: the device listed 2 entries that are not a plain name (shown, never followed): /Tree: ../escape, /Tree: a/b"
expect_exit 1 L rm -r /Tree
[ "$(cat "$WORK/err")" = "lumafex rm: /Tree: the device listed ../escape, which is not one plain name; nothing was removed" ] ||
  fail "rm -r of hostile names: $(cat "$WORK/err")"
[ -f "$root/Tree/sub/file" ] || fail "rm -r removed part of a tree it refused"
# The library gives -1 for such a tree; the tool finds the name to blame.
# arguments | the message
hostile_cases=(
  "du /Tree|lumafex du: /Tree: AFCGetDirectoryInfoEx returned -1: the device listed ../escape in /Tree, which is not one plain name"
  "pull /Tree $WORK/copy|lumafex pull: /Tree -> $WORK/copy: AFCDownloadDir returned -1: the device listed ../escape in /Tree, which is not one plain name; $WORK/copy was not made"
)
for case in "${hostile_cases[@]}"; do
  IFS='|' read -r arguments wanted <<<"$case"
  # shellcheck disable=SC2086
  expect_exit 1 L $arguments
  [ "$(cat "$WORK/err")" = "$wanted" ] || fail "$arguments: $(cat "$WORK/err")"
done
echo "listing commands: ok"

#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# stat, du, crash, mkdir, rm and the four copies against the virtual device:
# the copies must come back byte for byte.
LUMAFEX=$1
VDEVICE=$2
source "$(dirname "$0")/cli_test_lib.sh"

root="$WORK/root"
crash="$WORK/crash"
local_dir="$WORK/local"
mkdir -p "$root" "$crash" "$local_dir"
# Sizes around the 131072-byte chunk, names in several scripts, an empty
# file, an empty folder, dot files and deep nesting.
write_file "$root/DCIM/100APPLE/IMG_0001.JPG" 300001 1
write_file "$root/DCIM/100APPLE/IMG_0002.JPG" 131072 2
write_file "$root/DCIM/100APPLE/.hidden" 17 3
write_file "$root/DCIM/Été/naïve café.txt" 131073 4
write_file "$root/DCIM/日本語/メモ 1.txt" 999 5
write_file "$root/DCIM/a/b/c/d/e/deep.bin" 65536 6
: >"$root/DCIM/empty.txt"
mkdir -p "$root/DCIM/Empty Folder"
write_file "$root/single.bin" 1000000 7

# A recent report of the kind the check looks for, and an old one.
write_file "$crash/stacks+backboardd-2024-01-01-000000.ips" 1234 8
write_file "$crash/Retired/JetsamEvent-old.ips" 4321 9
touch -d '30 days ago' "$crash/Retired/JetsamEvent-old.ips"
start_vdevice "$root" --crash-root "$crash"
L() { "$LUMAFEX" -w 30 "$@"; }

# expect_failures "ARGUMENTS|MESSAGE"...: each command (its arguments split
# at spaces) fails with exactly MESSAGE on standard error.
expect_failures() {
  local case arguments wanted
  for case in "$@"; do
    IFS='|' read -r arguments wanted <<<"$case"
    # shellcheck disable=SC2086
    expect_exit 1 L $arguments
    [ "$(cat "$WORK/err")" = "$wanted" ] || fail "for $arguments: $(cat "$WORK/err")"
  done
}

# The expected totals, as du would count them: files below the root and
# directories below the root.
expected_totals() {
  python3 - "$1" <<'PY'
import os, sys
top = sys.argv[1]
size = files = dirs = 0
for base, subdirs, names in os.walk(top):
    dirs += len(subdirs)
    for name in names:
        files += 1
        size += os.path.getsize(os.path.join(base, name))
print(size, files, dirs)
PY
}

# stat: text and JSON.
expect_exit 0 L stat /single.bin
expect_text "$WORK/out" "type: file (S_IFREG)"
expect_text "$WORK/out" "size: 976.6 KiB (1,000,000 bytes)"
expect_exit 0 L stat --json /DCIM
[ "$(json_get "$WORK/out" 'd["path"], d["type"], d["ifmt"]')" = "('/DCIM', 'directory', 'S_IFDIR')" ] ||
  fail "stat --json: $(cat "$WORK/out")"
mtime_ns=$(python3 -c 'import os,sys; print(os.stat(sys.argv[1]).st_mtime_ns)' "$root/single.bin")
expect_exit 0 L stat --json /single.bin
[ "$(json_get "$WORK/out" 'd["size"], d["modified_ns"], d["links"]')" = "(1000000, $mtime_ns, 1)" ] ||
  fail "stat --json size, time and links: $(cat "$WORK/out")"
expect_exit 1 L stat /missing
expect_text "$WORK/err" "lumafex stat: /missing: AFCGetFileInfoEx returned 8: no such file or directory on the device"

# du on the device and du --local agree with the tree on disk.
read -r bytes files dirs <<<"$(expected_totals "$root/DCIM")"
expect_exit 0 L du --json /DCIM
[ "$(json_get "$WORK/out" 'd["bytes"], d["files"], d["directories"], d["local"]')" = \
  "($bytes, $files, $dirs, False)" ] || fail "du --json: $(cat "$WORK/out") expected $bytes $files $dirs"
expect_exit 0 L du /DCIM
expect_text "$WORK/out" "/DCIM: "
expect_text "$WORK/out" "$files files, $dirs directories"
expect_exit 0 "$LUMAFEX" du --local --json "$root/DCIM"
[ "$(json_get "$WORK/out" 'd["bytes"], d["files"], d["directories"], d["local"]')" = \
  "($bytes, $files, $dirs, True)" ] || fail "du --local --json: $(cat "$WORK/out")"
expect_exit 1 "$LUMAFEX" du --local "$WORK/nowhere"
expect_text "$WORK/err" "AFCGetLocalDirectoryInfoEx returned -1"

# crash: totals of the crash-report tree and the recent-report answer.
read -r bytes files dirs <<<"$(expected_totals "$crash")"
expect_exit 0 L crash --json
[ "$(json_get "$WORK/out" 'd["bytes"], d["files"], d["directories"], d["recent_stacks_backboardd"]')" = \
  "($bytes, $files, $dirs, True)" ] || fail "crash --json: $(cat "$WORK/out")"
touch -d '8 days ago' "$crash/stacks+backboardd-2024-01-01-000000.ips"
expect_exit 0 L crash
expect_text "$WORK/out" "no \"stacks+backboardd\" report of the last seven days"
expect_exit 0 L crash --json /Retired
[ "$(json_get "$WORK/out" 'd["files"], d["recent_stacks_backboardd"]')" = "(1, False)" ] ||
  fail "crash --json /Retired: $(cat "$WORK/out")"

# crash ls: every report with its time and size, or those matching a
# pattern (by name, or by path with a /) or newer than --since; crash rm
# removes those matching.
# arguments | the paths listed, in order
crash_ls_cases=(
  "|/stacks+backboardd-2024-01-01-000000.ips /Retired/JetsamEvent-old.ips"
  "Jetsam*|/Retired/JetsamEvent-old.ips"
  "*/Retired/*|/Retired/JetsamEvent-old.ips"
  "--since 20d|/stacks+backboardd-2024-01-01-000000.ips"
  "--since 2000-01-01 *.ips|/stacks+backboardd-2024-01-01-000000.ips /Retired/JetsamEvent-old.ips"
  "nothing*|"
)
for case in "${crash_ls_cases[@]}"; do
  IFS='|' read -r arguments wanted <<<"$case"
  set -f
  # shellcheck disable=SC2086
  expect_exit 0 L crash ls --json $arguments
  set +f
  [ "$(json_get "$WORK/out" '" ".join(x["path"] for x in d)')" = "$wanted" ] ||
    fail "crash ls $arguments: $(cat "$WORK/out")"
done
expect_exit 0 L crash ls
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} +4.2 KiB  /Retired/JetsamEvent-old.ips$' "$WORK/out" ||
  fail "crash ls: $(cat "$WORK/out")"
expect_exit 2 L crash ls --since soon
expect_text "$WORK/err" "lumafex crash ls: --since: \"soon\" is neither an age"
cp "$crash/Retired/JetsamEvent-old.ips" "$WORK/jetsam.keep"
expect_exit 0 L crash rm 'Jetsam*'
expect_text "$WORK/out" "removed 1 crash report"
[ ! -e "$crash/Retired/JetsamEvent-old.ips" ] && [ -e "$crash/stacks+backboardd-2024-01-01-000000.ips" ] ||
  fail "crash rm removed the wrong reports: $(ls -R "$crash")"
expect_exit 0 L crash rm --json 'Jetsam*'
[ "$(json_get "$WORK/out" 'd')" = "{'removed': []}" ] || fail "crash rm of nothing: $(cat "$WORK/out")"
# An empty pattern (a script's unset variable) names no report: it is a
# usage error, and nothing goes.
expect_exit 2 L crash rm ''
expect_text "$WORK/err" "a PATTERN is needed"
[ -e "$crash/stacks+backboardd-2024-01-01-000000.ips" ] || fail "crash rm '' removed reports: $(ls -R "$crash")"
cp -p "$WORK/jetsam.keep" "$crash/Retired/JetsamEvent-old.ips"
touch -d '30 days ago' "$crash/Retired/JetsamEvent-old.ips"

# get and put: one file each way, by name and into a directory.
expect_exit 0 L get /single.bin "$local_dir/single.bin"
cmp "$root/single.bin" "$local_dir/single.bin" || fail "get: not identical"
expect_text "$WORK/out" "/single.bin -> $local_dir/single.bin: 976.6 KiB"
expect_exit 0 L get "/DCIM/Été/naïve café.txt" "$local_dir"
cmp "$root/DCIM/Été/naïve café.txt" "$local_dir/naïve café.txt" || fail "get into a directory"
expect_exit 0 L get /DCIM/empty.txt "$local_dir/empty.txt"
[ -f "$local_dir/empty.txt" ] && [ ! -s "$local_dir/empty.txt" ] || fail "get: empty file"
# The copy keeps the permissions of the file it replaces; a new file gets
# those of any new file, 0666 less the umask.
for case in "0600|022|600" "0755|077|755" "-|022|644" "-|027|640"; do
  IFS='|' read -r before mask after <<<"$case"
  target="$local_dir/mode-$before-$mask.bin"
  if [ "$before" != - ]; then
    printf 'old' >"$target"
    chmod "$before" "$target"
  fi
  (umask "$mask" && L get /DCIM/100APPLE/.hidden "$target") >/dev/null ||
    fail "get over $before with umask $mask"
  [ "$(stat -c %a "$target")" = "$after" ] ||
    fail "get over $before with umask $mask: mode $(stat -c %a "$target"), expected $after"
  rm "$target"
done
expect_exit 0 L put "$local_dir/single.bin" "/DCIM/Été/uploaded ✓.bin"
cmp "$root/single.bin" "$root/DCIM/Été/uploaded ✓.bin" || fail "put: not identical"
expect_exit 0 L put "$local_dir/naïve café.txt" /DCIM
cmp "$local_dir/naïve café.txt" "$root/DCIM/naïve café.txt" || fail "put into a directory"
rm "$root/DCIM/Été/uploaded ✓.bin" "$root/DCIM/naïve café.txt"
# A name as long as a file system allows still leaves room for the copy's
# temporary name.
long_name=$(printf 'é%.0s' $(seq 127))
write_file "$root/$long_name" 5000 10
expect_exit 0 L get "/$long_name" "$local_dir"
cmp "$root/$long_name" "$local_dir/$long_name" || fail "get of a long name"
rm "$root/$long_name"
# The local side could not take the bytes: a full disk is named as such,
# for a small file (every byte arrived) and for one larger than a chunk.
if [ -w /dev/full ]; then
  for source in /DCIM/100APPLE/.hidden /single.bin; do
    expect_exit 1 L get "$source" /dev/full
    [ "$(cat "$WORK/err")" = "lumafex get: $source -> /dev/full: AFCGetFile returned -1: the local copy could not be written: No space left on device; nothing was replaced" ] ||
      fail "get into a full disk: $(cat "$WORK/err")"
  done
fi
expect_exit 1 L get /missing "$local_dir/missing"
expect_text "$WORK/err" "AFCGetFile returned 8"
[ ! -e "$local_dir/missing" ] || fail "get of a missing file left a local file"
expect_exit 1 L put "$WORK/nowhere" /nowhere
expect_text "$WORK/err" "lumafex put: $WORK/nowhere: no such local file"
# Into a device folder that is not there: said so, and nothing written.
expect_exit 1 L put "$root/single.bin" /No/Such/Folder/x.bin
[ "$(cat "$WORK/err")" = "lumafex put: $root/single.bin -> /No/Such/Folder/x.bin: AFCPutFile returned 8: no such file or directory on the device; the device directory /No/Such/Folder does not exist; nothing was written" ] ||
  fail "put into a missing folder: $(cat "$WORK/err")"
# A destination ending in a slash is a folder that must be there: no file
# is made under the folder's name.
expect_exit 1 L put "$root/single.bin" /NoSuchDir/
expect_line "$WORK/err" "lumafex put: the device directory /NoSuchDir/ does not exist; nothing was written"
[ ! -e "$root/NoSuchDir" ] || fail "put made /NoSuchDir"
expect_exit 1 L put "$root/single.bin" /single.bin/
expect_line "$WORK/err" "lumafex put: /single.bin/ is not a directory on the device"

# pull and push: whole trees, each way, and back again.
expect_exit 0 L pull /DCIM "$local_dir/DCIM"
diff -r "$root/DCIM" "$local_dir/DCIM" || fail "pull: trees differ"
[ -d "$local_dir/DCIM/Empty Folder" ] || fail "pull: empty folder missing"
read -r bytes files dirs <<<"$(expected_totals "$root/DCIM")"
expect_text "$WORK/out" "/DCIM -> $local_dir/DCIM: $files files"
expect_exit 0 L push "$local_dir/DCIM" "/Copy of DCIM"
diff -r "$root/DCIM" "$root/Copy of DCIM" || fail "push: trees differ"
[ -d "$root/Copy of DCIM/Empty Folder" ] || fail "push: empty folder missing"
# Into an existing directory, as cp -r: the copy is made inside it, under
# the source's name. Again, it is merged: copied files replace their old
# selves, and what else was there stays.
mkdir -p "$local_dir/into"
expect_exit 0 L pull /DCIM "$local_dir/into"
diff -r "$root/DCIM" "$local_dir/into/DCIM" || fail "pull into a directory: trees differ"
expect_text "$WORK/out" "/DCIM -> $local_dir/into/DCIM: $files files"
printf 'stale\n' >"$local_dir/into/DCIM/100APPLE/IMG_0002.JPG"
printf 'mine\n' >"$local_dir/into/DCIM/100APPLE/mine.txt"
expect_exit 0 L pull /DCIM/ "$local_dir/into"
cmp "$root/DCIM/100APPLE/IMG_0002.JPG" "$local_dir/into/DCIM/100APPLE/IMG_0002.JPG" ||
  fail "pull again: a file was not replaced"
[ "$(cat "$local_dir/into/DCIM/100APPLE/mine.txt")" = mine ] || fail "pull again: a local file was lost"
# A local file where a directory arrives is kept, and the tool says so.
rm -r "$local_dir/into/DCIM/a"
printf 'in the way\n' >"$local_dir/into/DCIM/a"
expect_exit 1 L pull /DCIM "$local_dir/into"
expect_text "$WORK/err" "1 entry was not copied, because a local entry of another kind is in the way ($local_dir/into/DCIM/a: a file here, a directory on the device); the rest is in place"
[ "$(cat "$local_dir/into/DCIM/a")" = "in the way" ] || fail "pull replaced a file with a directory"
[ -z "$(find "$local_dir" -name '*.lumafex-*')" ] || fail "pull left its temporary copy"
# Device links arrive as links, and a merge follows no link on either
# side: a file or link replaces a file or link of its name (the local link
# itself, not what it points to), and a directory meets only a directory.
# (A directory of its own: du --local reads $local_dir, following links.)
links="$WORK/links"
mkdir -p "$root/Linked/album" "$links/merge/Linked/latest" "$links/elsewhere"
printf 'photo\n' >"$root/Linked/album/photo.jpg"
printf 'notes\n' >"$root/Linked/notes.txt"
ln -s album "$root/Linked/latest"
ln -s album/photo.jpg "$root/Linked/cover.jpg"
ln -s notes.txt "$root/Linked/again"
printf 'mine\n' >"$links/merge/Linked/latest/mine.txt"
printf 'old\n' >"$links/merge/Linked/cover.jpg"
printf 'outside\n' >"$links/outside.txt"
ln -s ../../outside.txt "$links/merge/Linked/notes.txt"
ln -s ../../elsewhere "$links/merge/Linked/album"
expect_exit 0 L pull /Linked "$links/fresh"
[ "$(readlink "$links/fresh/latest")" = album ] && [ "$(readlink "$links/fresh/cover.jpg")" = album/photo.jpg ] ||
  fail "pull: device links did not arrive as links: $(ls -l "$links/fresh")"
expect_exit 1 L pull /Linked "$links/merge"
expect_text "$WORK/err" "2 entries were not copied, because a local entry of another kind is in the way ("
m="$links/merge/Linked"
[ "$(ls -A "$m/latest")" = mine.txt ] && [ ! -L "$m/latest" ] || fail "a link arriving was merged into a local directory: $(ls -A "$m/latest")"
[ "$(readlink "$m/album")" = ../../elsewhere ] && [ -z "$(ls -A "$links/elsewhere")" ] ||
  fail "a directory arriving went through a local link: $(ls -A "$links/elsewhere")"
[ "$(readlink "$m/cover.jpg")" = album/photo.jpg ] && [ "$(readlink "$m/again")" = notes.txt ] ||
  fail "links did not replace a file or take a free name: $(ls -l "$m")"
[ ! -L "$m/notes.txt" ] && cmp "$root/Linked/notes.txt" "$m/notes.txt" && [ "$(cat "$links/outside.txt")" = outside ] ||
  fail "a file arriving was written through a local link"
[ -z "$(find "$links" -name '*.lumafex-*')" ] || fail "pull left its temporary copy"
# Links that lead outside the tree are left out, and pull names them
# (exit 0: the rest is complete); the count of files leaves them out.
mkdir -p "$root/Outward/sub"
printf 'kept\n' >"$root/Outward/sub/kept.txt"
ln -s /etc "$root/Outward/absolute"
ln -s ../../elsewhere "$root/Outward/sub/climbing"
expect_exit 0 L pull /Outward "$links/outward"
expect_text "$WORK/out" "/Outward -> $links/outward: 1 file, "
[ "$(cat "$WORK/err")" = "lumafex pull: 2 symbolic links were left out, since they lead outside the tree: /Outward/absolute -> /etc, /Outward/sub/climbing -> ../../elsewhere" ] ||
  fail "pull of links left out: $(cat "$WORK/err")"
expect_exit 0 L pull --json /Outward "$links/outward-json"
[ "$(json_get "$WORK/out" 'd["files"], [x["path"] for x in d["links_left_out"]]')" = \
  "(1, ['/Outward/absolute', '/Outward/sub/climbing'])" ] || fail "pull --json of links left out: $(cat "$WORK/out")"
expect_exit 0 L pull --json /Linked "$links/no-links-left-out"
[ "$(json_get "$WORK/out" 'd["links_left_out"]')" = "[]" ] || fail "pull --json named links: $(cat "$WORK/out")"
rm -r "$root/Outward"
# A device file pulled is copied as get copies it.
expect_exit 0 L pull /single.bin "$local_dir/into"
cmp "$root/single.bin" "$local_dir/into/single.bin" || fail "pull of a file"
# push into an existing device directory also copies into it.
mkdir "$root/Pushed"
expect_exit 0 L push "$local_dir/into/DCIM/Été" /Pushed
diff -r "$local_dir/into/DCIM/Été" "$root/Pushed/Été" || fail "push into a directory"
rm -r "$root/Pushed"
expect_exit 1 L pull /missing "$local_dir/missing"
expect_text "$WORK/err" "lumafex pull: /missing: AFCGetFileInfoEx returned 8"
[ ! -e "$local_dir/missing" ] || fail "pull of a missing tree made a local one"
expect_exit 1 L push "$WORK/nowhere" /nowhere
expect_text "$WORK/err" "lumafex push: $WORK/nowhere: no such local directory"

# Mistakes on the local side are found before the device is asked, and
# named in one clause.
printf 'x\n' >"$local_dir/a-file"
# arguments | the message
local_errors=(
  "get /single.bin $WORK/nodir/x|lumafex get: the local directory $WORK/nodir does not exist"
  "get /single.bin $WORK/nodir/|lumafex get: the local directory $WORK/nodir/ does not exist"
  "put $local_dir /x|lumafex put: $local_dir is a directory (push copies a tree)"
  "pull /DCIM $local_dir/a-file|lumafex pull: $local_dir/a-file exists and is not a directory"
  "pull /DCIM $WORK/nodir/x|lumafex pull: the local directory $WORK/nodir does not exist"
  "push $local_dir/a-file /x|lumafex push: $local_dir/a-file is not a directory (put copies one file)"
  "push / /x|lumafex push: /: a local tree cannot start at the file system's root; name a directory below it"
  "du --local //|lumafex du: //: a local tree cannot start at the file system's root; name a directory below it"
)
expect_failures "${local_errors[@]}"

# mkdir, with -p for parents; rm, with -r for a tree (read through the
# device's listing, never copied). Several paths at once.
# Without -p, as mkdir(1): the parent must be there and the path free,
# although a phone's afcd would make parents and take an existing directory.
expect_failures \
  "mkdir /New/a/b|lumafex mkdir: the device directory /New/a does not exist (mkdir -p makes it)" \
  "mkdir /DCIM/Été|lumafex mkdir: /DCIM/Été exists on the device already" \
  "mkdir /DCIM/empty.txt/x|lumafex mkdir: /DCIM/empty.txt exists on the device and is not a directory"
[ ! -e "$root/New" ] || fail "mkdir without -p made parents"
expect_exit 0 L mkdir "/Новая папка"
expect_exit 0 L mkdir -p "/Новая папка/a/b" /DCIM/Été
[ -d "$root/Новая папка/a/b" ] || fail "mkdir -p made no parents"
expect_exit 1 L mkdir -p /DCIM/empty.txt/x /also
expect_text "$WORK/err" "lumafex mkdir: /DCIM/empty.txt exists on the device and is not a directory"
[ -d "$root/also" ] || fail "mkdir stopped at the first failing path"
expect_exit 1 L rm "/Новая папка"
expect_text "$WORK/err" "AFCDeleteFile returned 33: the directory is not empty (rm -r removes it with all it holds)"
cp -r "$root/DCIM" "$root/Doomed"
read -r bytes files dirs <<<"$(expected_totals "$root/Doomed")"
mkdir "$WORK/tmp"
expect_exit 0 env TMPDIR="$WORK/tmp" "$LUMAFEX" -w 30 rm -r /Doomed "/Новая папка" /also
expect_text "$WORK/out" "/Doomed: removed with everything in it"
[ ! -e "$root/Doomed" ] && [ ! -e "$root/Новая папка" ] && [ ! -e "$root/also" ] ||
  fail "rm -r left something: $(ls "$root")"
diff -r "$root/DCIM" "$local_dir/DCIM" || fail "rm -r touched another tree"
[ -z "$(ls -A "$WORK/tmp")" ] || fail "rm -r wrote to TMPDIR: $(ls -A "$WORK/tmp")"
# A link that leads outside the tree is removed as the link it is; what it
# points to stays.
mkdir -p "$root/Escaping/sub" "$WORK/outside"
echo kept >"$WORK/outside/f.txt"
ln -s "$WORK/outside" "$root/Escaping/out"
ln -s ../../outside/f.txt "$root/Escaping/sub/up"
expect_exit 0 env TMPDIR="$WORK/tmp" "$LUMAFEX" -w 30 rm -r /Escaping
expect_line "$WORK/out" "/Escaping: removed with everything in it"
[ ! -e "$root/Escaping" ] && [ -f "$WORK/outside/f.txt" ] ||
  fail "rm -r of links: $(ls -R "$root/Escaping" "$WORK/outside")"
[ -z "$(ls -A "$WORK/tmp")" ] || fail "rm -r wrote to TMPDIR: $(ls -A "$WORK/tmp")"
# The root under any other spelling: the whole tree would go in one
# request.
for spelling in / // /. . ./ /DCIM/..; do
  expect_exit 1 L rm -r "$spelling"
  expect_text "$WORK/err" "lumafex rm: "
  grep -Eq "refusing to remove the device's root|refusing a path with \"\.\.\" in it" "$WORK/err" ||
    fail "rm -r $spelling: $(cat "$WORK/err")"
done
[ -d "$root/DCIM/100APPLE" ] || fail "rm -r of the root in another spelling removed something"
expect_exit 0 L rm /single.bin
[ ! -e "$root/single.bin" ] || fail "rm left the file"
expect_exit 1 L rm /single.bin
expect_text "$WORK/err" "lumafex rm: /single.bin: AFCDeleteFile returned 8"

# stat and du take several paths: each is done, a failing one is reported,
# and JSON gives an array.
expect_exit 1 L stat /DCIM /missing /DCIM/empty.txt
[ "$(grep -c '^path: ' "$WORK/out")" = 2 ] || fail "stat of two paths: $(cat "$WORK/out")"
expect_text "$WORK/err" "lumafex stat: /missing: AFCGetFileInfoEx returned 8"
expect_exit 0 L stat --json /DCIM /DCIM/empty.txt
[ "$(json_get "$WORK/out" '[x["type"] for x in d]')" = "['directory', 'file']" ] ||
  fail "stat --json of two paths: $(cat "$WORK/out")"
expect_exit 0 L du --json /DCIM "/DCIM/Été"
[ "$(json_get "$WORK/out" '[x["path"] for x in d]')" = "['/DCIM', '/DCIM/Été']" ] ||
  fail "du --json of two paths: $(cat "$WORK/out")"
expect_exit 0 "$LUMAFEX" du --local "$root/DCIM" "$local_dir"
[ "$(wc -l <"$WORK/out")" = 2 ] || fail "du --local of two paths: $(cat "$WORK/out")"

# crash pull: every report, into a new directory and into it again.
expect_exit 0 L crash pull "$local_dir/reports"
diff -r "$crash" "$local_dir/reports" || fail "crash pull: the reports differ"
expect_text "$WORK/out" "crash reports -> $local_dir/reports: 2 files"
expect_exit 0 L crash pull --json "$local_dir/reports"
[ "$(json_get "$WORK/out" 'd["source"], d["files"]')" = "('crash reports', 2)" ] ||
  fail "crash pull --json: $(cat "$WORK/out")"

# Copies: a JSON summary with --json, and nothing but errors with -q.
# command | files
json_copies=(
  "get /DCIM/100APPLE/IMG_0001.JPG $local_dir/j.jpg|1"
  "put $local_dir/j.jpg /j.jpg|1"
  "pull /DCIM/100APPLE $local_dir/j-tree|3"
  "push $local_dir/j-tree /j-tree|3"
)
for case in "${json_copies[@]}"; do
  IFS='|' read -r arguments count <<<"$case"
  # shellcheck disable=SC2086
  expect_exit 0 L $arguments --json
  [ "$(json_get "$WORK/out" '[type(d[k]).__name__ for k in ("source", "destination", "bytes", "files", "seconds")], d["files"]')" = \
    "(['str', 'str', 'int', 'int', 'float'], $count)" ] || fail "$arguments --json: $(cat "$WORK/out")"
done
# A tree download measures the tree before its first file: the summary's
# time and rate are the copy's own, the bar's, and the measuring is told
# apart (the whole time is in "seconds").
expect_exit 0 L pull /DCIM/100APPLE "$local_dir/rate-tree" --json
json_get "$WORK/out" '0 < d["measuring_seconds"] < d["seconds"] and abs(d["bytes_per_second"] * (d["seconds"] - d["measuring_seconds"]) - d["bytes"]) < 1e-6 * d["bytes"]' |
  grep -qx True || fail "pull --json: the rate is not the copy's own: $(cat "$WORK/out")"
expect_exit 0 L pull /DCIM/100APPLE "$local_dir/rate-text"
grep -qE '^/DCIM/100APPLE -> .*: 3 files, .* in [0-9.]+ s \([0-9.]+ [KMG]?i?B/s\), measured first in [0-9.]+ s$' "$WORK/out" ||
  fail "pull's summary does not tell the measuring apart: $(cat "$WORK/out")"
expect_exit 0 L -q get /DCIM/100APPLE/IMG_0002.JPG "$local_dir/quiet.jpg"
[ ! -s "$WORK/out" ] && [ ! -s "$WORK/err" ] || fail "get -q said something: $(cat "$WORK/out" "$WORK/err")"
cmp "$root/DCIM/100APPLE/IMG_0002.JPG" "$local_dir/quiet.jpg" || fail "get -q did not copy"
# A directory inside a tree that the device will not list (10, as afcd
# answers for one its user may not read): named, and nothing copied or
# removed.
mkdir -p "$root/Locked/inner" "$crash/Locked"
printf 'x\n' >"$root/Locked/inner/x"
chmod 0300 "$root/Locked/inner" "$crash/Locked"
denied="permission denied by the device: a directory inside the tree cannot be read"
# Where the tool can walk the tree itself, it names the folder.
named="the device does not let its user read the folder /Locked/inner; a phone keeps some folders from its computer: copy or measure the folders beside it instead"
# arguments | the message
unreadable_cases=(
  "du /Locked|lumafex du: /Locked: AFCGetDirectoryInfoEx returned 10: $named"
  "pull /Locked $local_dir/locked|lumafex pull: /Locked -> $local_dir/locked: AFCDownloadDir returned -1: the device tree could not be measured (AFCGetDirectoryInfoEx returned 10: $named); $local_dir/locked was not made"
  "rm -r /Locked|lumafex rm: /Locked: the device could not remove it with all it holds (status 10: permission denied by the device); it may have removed part of it: lumafex ls -R /Locked shows what stays"
  "crash|lumafex crash: /: CRASHGetDirectoryInfoEx returned 10: $denied"
  "crash pull $local_dir/reports|lumafex crash pull: crash reports -> $local_dir/reports: AFCDownloadDir returned -1: the device tree could not be measured (AFCGetDirectoryInfoEx returned 10: the device does not let its user read the folder /Locked; a phone keeps some folders from its computer: copy or measure the folders beside it instead); nothing in $local_dir/reports was changed"
)
expect_failures "${unreadable_cases[@]}"
chmod 0700 "$root/Locked/inner" "$crash/Locked"
[ -f "$root/Locked/inner/x" ] && [ ! -e "$local_dir/locked" ] || fail "an unreadable tree was copied or removed"
rmdir "$crash/Locked"
diff -r "$crash" "$local_dir/reports" || fail "crash pull of an unreadable tree changed the reports copied before"

# A device that refuses to close a file: an upload's data may not all be
# there, and the tool says so; a download has every byte by then.
start_vdevice "$root" --fault afc-error=FILE_CLOSE:7
expect_exit 1 L put "$local_dir/j.jpg" /closed.jpg
[ "$(cat "$WORK/err")" = "lumafex put: $local_dir/j.jpg -> /closed.jpg: the device refused to close the written file (AFCPutFile returned 7: the device found an argument invalid); the data may not all be on the device" ] ||
  fail "put with a refused close: $(cat "$WORK/err")"
expect_exit 0 L get /DCIM/100APPLE/IMG_0001.JPG "$local_dir/closed.jpg"
cmp "$root/DCIM/100APPLE/IMG_0001.JPG" "$local_dir/closed.jpg" || fail "get with a refused close"
# A device whose sizes are not numbers: get fails and leaves the user's
# file as it was, instead of replacing it with an empty one.
for size in -1 12abc ''; do
  start_vdevice "$root" --fault "size-text=$size"
  printf kept >"$local_dir/kept.bin"
  expect_exit 1 L get /DCIM/100APPLE/IMG_0001.JPG "$local_dir/kept.bin"
  [ "$(cat "$local_dir/kept.bin")" = kept ] || fail "get with st_size '$size' replaced the local file"
done
echo "file commands: ok"

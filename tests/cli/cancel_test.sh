#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copies that do not finish lose nothing. A download goes into a temporary
# file or directory beside its destination and replaces it only once
# complete, so an interrupt, a second interrupt (quit at once) or an unplug
# leaves what was there as it was, and no partial copy. An interrupted run
# ends by the signal (exit status 130). The virtual device answers slowly,
# so the copies are still running when the interrupt comes.
LUMAFEX=$1
VDEVICE=$2
source "$(dirname "$0")/cli_test_lib.sh"

root="$WORK/root"
local_dir="$WORK/local"
mkdir -p "$root/tree/sub" "$root/one" "$local_dir"
write_file "$root/big.bin" 4000000 1
write_file "$local_dir/big.bin" 4000000 2
for i in $(seq 12); do write_file "$root/tree/file$i.bin" 20000 "$i"; done
write_file "$root/tree/sub/inner.bin" 1000 41
# A tree whose only file takes many requests, so that an interrupt finds
# the library in the middle of it.
write_file "$root/one/only.bin" 4000000 3

# What the user had: a file and a tree that the copies would replace.
printf 'precious\n' >"$local_dir/keep.bin"
mkdir -p "$local_dir/old/tree"
printf 'old\n' >"$local_dir/old/tree/file1.bin"
printf 'mine\n' >"$local_dir/old/tree/mine.txt"
snapshot() { (cd "$local_dir" && find . -printf '%p %s\n' | sort && cat keep.bin old/tree/*); }
before=$(snapshot)

# Nothing of a copy may be left beside its destination, and what the user
# had must be as it was.
expect_untouched() {
  local leftovers
  leftovers=$(find "$local_dir" -name '*.lumafex-*')
  [ -z "$leftovers" ] || fail "$1: a partial copy was left: $leftovers"
  [ "$(snapshot)" = "$before" ] || fail "$1: the local files changed: $(snapshot)"
}

# has_data GLOB: a temporary copy (a file, or a directory holding one) that
# is not empty.
has_data() {
  find "$local_dir" -path "$1" -type f -size +0 2>/dev/null | grep . >/dev/null
}

# run_until GLOB COMMAND...: starts the command and waits until GLOB has
# data; its process ID is left in $pid.
run_until() {
  local glob=$1 i
  shift
  "$@" >"$WORK/out" 2>"$WORK/err" &
  pid=$!
  for i in $(seq 600); do
    has_data "$glob" && return
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$WORK/err" >&2
  fail "the copy never started: $*"
}

# finish: waits for $pid and leaves its exit status in $status.
finish() {
  status=0
  wait "$pid" || status=$?
}

# One interrupt: the copy is cancelled and the tool says what was left.
# The link carries 4 MB/s, so a copy of 4 MB takes a second however large
# the library's requests are.
start_vdevice "$root" --fault reply-delay-ms=25 \
  --link-from-device-bps 4000000 --link-to-device-bps 4000000
# command | the copy grows in | the message holds
cases=(
  "get /big.bin $local_dir/keep.bin|*/.keep.bin.lumafex-*|/big.bin -> $local_dir/keep.bin: cancelled (AFCGetFile returned -22); $local_dir/keep.bin is as it was"
  "get /big.bin $local_dir/new.bin|*/.new.bin.lumafex-*|cancelled (AFCGetFile returned -22); $local_dir/new.bin was not made"
  "pull /tree $local_dir/old|*/old/tree/.lumafex-*|/tree -> $local_dir/old/tree: cancelled after"
  "pull /tree $local_dir/fresh|*/.fresh.lumafex-*|(AFCDownloadDir returned -22); $local_dir/fresh was not made"
)
for case in "${cases[@]}"; do
  IFS='|' read -r arguments grows wanted <<<"$case"
  # shellcheck disable=SC2086
  run_until "$grows" "$LUMAFEX" -w 30 $arguments
  kill -INT "$pid"
  finish
  [ "$status" = 130 ] || fail "exit status $status after an interrupt: $arguments"
  expect_text "$WORK/err" "$wanted"
  expect_untouched "$arguments"
done
expect_text "$WORK/err" "stopping after the current file"

# An upload cannot be made aside: the partial device file is removed.
"$LUMAFEX" -w 30 put "$local_dir/big.bin" /put.bin >"$WORK/out" 2>"$WORK/err" &
pid=$!
for i in $(seq 600); do [ -s "$root/put.bin" ] && break; sleep 0.05; done
kill -INT "$pid"
finish
[ "$status" = 130 ] || fail "exit status $status after an interrupted put"
expect_text "$WORK/err" "cancelled (AFCPutFile returned -22); the partly written device file was removed"
[ ! -e "$root/put.bin" ] || fail "the partial device file is still there"

# Over a file the device's user may write, in a folder it may not change,
# the removal is refused: the tool says the partial file stays.
mkdir -p "$root/fixed"
printf 'old\n' >"$root/fixed/put.bin"
chmod 0555 "$root/fixed"
"$LUMAFEX" -w 30 put "$local_dir/big.bin" /fixed/put.bin >"$WORK/out" 2>"$WORK/err" &
pid=$!
for i in $(seq 600); do [ "$(stat -c %s "$root/fixed/put.bin")" -gt 4 ] && break; sleep 0.05; done
kill -INT "$pid"
finish
chmod 0755 "$root/fixed"
[ "$status" = 130 ] || fail "exit status $status after an interrupted put into a fixed folder"
expect_text "$WORK/err" "cancelled (AFCPutFile returned -22); the device refused to remove the partly written file /fixed/put.bin, which stays there incomplete"
[ -e "$root/fixed/put.bin" ] || fail "the device removed a file in a folder its user may not change"

# An unplug in the middle of a download.
run_until "*/.keep.bin.lumafex-*" "$LUMAFEX" -w 30 get /big.bin "$local_dir/keep.bin"
vdevice_command detach
finish
[ "$status" = 1 ] || fail "exit status $status after an unplug"
expect_text "$WORK/err" "lumafex get: /big.bin -> $local_dir/keep.bin: AFCGetFile returned"
expect_text "$WORK/err" "; $local_dir/keep.bin is as it was"
expect_untouched "unplugged get"
vdevice_command attach

# A device file cut short while it is copied: fewer bytes come than its
# size said, and nothing replaces the user's file.
cp "$root/big.bin" "$WORK/big.bin"
run_until "*/.keep.bin.lumafex-*" "$LUMAFEX" -w 30 get /big.bin "$local_dir/keep.bin"
truncate -s 131072 "$root/big.bin"
finish
[ "$status" = 1 ] || fail "exit status $status for a file cut short"
expect_text "$WORK/err" "lumafex get: /big.bin -> $local_dir/keep.bin: AFCGetFile returned -1: the file was cut short on the device during the copy; $local_dir/keep.bin is as it was"
expect_untouched "a file cut short"
mv "$WORK/big.bin" "$root/big.bin"

# A second interrupt ends the process at once, with the library in the
# middle of a request (each answer takes 250 ms): the tool removes the
# partial copy itself.
start_vdevice "$root" --fault reply-delay-ms=250
cases=(
  "get /big.bin $local_dir/keep.bin|*/.keep.bin.lumafex-*|$local_dir/keep.bin is as it was (the partial copy was removed)"
  "pull /one $local_dir/old|*/old/one/.lumafex-*|nothing in $local_dir/old/one was changed (the partial copy was removed)"
)
mkdir -p "$local_dir/old/one"
before=$(snapshot)
for case in "${cases[@]}"; do
  IFS='|' read -r arguments grows wanted <<<"$case"
  # shellcheck disable=SC2086
  run_until "$grows" "$LUMAFEX" -w 30 $arguments
  kill -INT "$pid"
  for i in $(seq 500); do grep -q stopping "$WORK/err" && break; sleep 0.01; done
  kill -INT "$pid"
  finish
  [ "$status" = 130 ] || fail "exit status $status after two interrupts: $arguments"
  expect_text "$WORK/err" "lumafex: quit at once; $wanted"
  expect_untouched "$arguments, interrupted twice"
done
echo "cancelled, interrupted and unplugged copies: ok"

#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Failures at the edges, each said plainly and leaving nothing behind: names
# the device lists are shown escaped in failures as in listings; a broken
# pipe mid-copy cleans up as an interrupt does; a pull that runs out of file
# descriptors names that cause and leaves no partial copy; list against a
# usbmuxd that takes connections and never answers fails.
LUMAFEX=$1
VDEVICE=$2
source "$(dirname "$0")/cli_test_lib.sh"

LISTENER_PID=
trap 'stop_vdevice; [ -z "$LISTENER_PID" ] || kill "$LISTENER_PID" 2>/dev/null; rm -rf "$WORK"' EXIT

root="$WORK/root"
crash="$WORK/crash"
local_dir="$WORK/local"
mkdir -p "$root/locked" "$crash/locked" "$local_dir"
# Names with a terminal's escape and bell, in folders the device's user may
# not change, so that removing them fails.
hostile=$'\e[31mred\a'
echo x >"$root/locked/$hostile"
echo x >"$crash/locked/$hostile.ips"
chmod 0555 "$root/locked" "$crash/locked"
write_file "$root/big.bin" 4000000 1
mkdir -p "$root/tree"
for i in $(seq 8); do write_file "$root/tree/file$i.bin" 1000000 "$i"; done
# A tree 120 levels deep. Each level holds two folders, and the tree goes on
# in the one the file system lists last, which a copy takes first: the
# other one waits, and keeps its level open, meanwhile.
level="$root/deep"
for i in $(seq 120); do
  mkdir -p "$level/a" "$level/b"
  level="$level/$(ls -f "$level" | grep -vx '\.\.\?' | tail -n 1)"
done
echo bottom >"$level/f.txt"
# A phone without the one-request removal, so that rm -r walks the tree and
# meets the name.
start_vdevice "$root" --crash-root "$crash" \
  --fault afc-error=REMOVE_PATH_AND_CONTENTS:15
L() { "$LUMAFEX" -w 30 "$@"; }

# expect_escaped: the failure names the entry with its escapes shown, and
# holds no escape or bell byte.
expect_escaped() {
  expect_text "$WORK/err" '\x1b[31mred\x07'
  if grep -q $'[\e\a]' "$WORK/err"; then
    fail "raw control bytes in: $(cat -v "$WORK/err")"
  fi
}
expect_exit 1 L rm -r /locked
expect_escaped
expect_exit 1 L crash rm '*'
expect_escaped
chmod 0755 "$root/locked" "$crash/locked"

# Too few file descriptors for the depth of the tree.
status=0
(ulimit -n 64 && exec "$LUMAFEX" -w 30 pull /deep "$local_dir/deep") \
  >"$WORK/out" 2>"$WORK/err" || status=$?
[ "$status" = 1 ] || fail "exit status $status with too few descriptors"
expect_text "$WORK/err" "the copy keeps a file descriptor open for each level of folders it is in, and the tree is 121 levels deep, while this process may open 64 in all"
expect_text "$WORK/err" "(raise the limit with ulimit -n); $local_dir/deep was not made"
[ -z "$(ls -A "$local_dir")" ] ||
  fail "left after running out of descriptors: $(ls -A "$local_dir")"

# A broken pipe mid-copy: the temporary copy goes, as for an interrupt. The
# link is slow (1 MB/s: seconds for what is left once the copy has begun),
# so that the copies are still running when it comes.
start_vdevice "$root" --fault reply-delay-ms=25 \
  --link-from-device-bps 1000000 --link-to-device-bps 1000000
for arguments in "get /big.bin $local_dir/big.bin" \
  "pull /tree $local_dir/tree"; do
  # shellcheck disable=SC2086
  "$LUMAFEX" -w 30 $arguments >"$WORK/out" 2>"$WORK/err" &
  pid=$!
  for i in $(seq 600); do
    find "$local_dir" -path '*.lumafex-*' -type f -size +0 | grep -q . && break
    sleep 0.05
  done
  kill -PIPE "$pid" || { cat "$WORK/err" >&2; fail "the copy had ended: $arguments"; }
  status=0
  wait "$pid" || status=$?
  [ "$status" = 141 ] || fail "exit status $status after SIGPIPE: $arguments"
  [ -z "$(ls -A "$local_dir")" ] ||
    fail "left after SIGPIPE ($arguments): $(ls -A "$local_dir")"
done

# A usbmuxd that takes connections and never answers.
silent="$WORK/silent.sock"
python3 -c '
import socket, sys
listener = socket.socket(socket.AF_UNIX)
listener.bind(sys.argv[1])
listener.listen(16)
held = []
while True:
    held.append(listener.accept()[0])' "$silent" &
LISTENER_PID=$!
for i in $(seq 100); do [ -S "$silent" ] && break; sleep 0.05; done
expect_exit 1 env USBMUXD_SOCKET_ADDRESS="UNIX:$silent" "$LUMAFEX" -w 0 list
expect_text "$WORK/err" "did not answer a request for its devices within 3 s"

echo "failure edges: ok"

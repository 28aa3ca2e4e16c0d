# SPDX-License-Identifier: LGPL-2.1-or-later
# Shared by the tool's tests: a private work directory, a virtual device on
# a private socket, and checks that stop the test with a clear message.
#
# A test sources this file after setting LUMAFEX and VDEVICE (the programs
# under test). Nothing here reaches the machine's usbmuxd:
# USBMUXD_SOCKET_ADDRESS always names a socket inside the work directory,
# the virtual device's own or, with LUMAFEX_E2E_USBMUXD, that of a real
# daemon run privately (tests/support/through_usbmuxd.sh).
set -euo pipefail

WORK=$(mktemp -d "${TMPDIR:-/tmp}/lumafex-cli-test.XXXXXX")
export USBMUXD_SOCKET_ADDRESS="UNIX:$WORK/no-usbmuxd.sock"
VDEVICE_PID=
source "$(dirname "${BASH_SOURCE[0]}")/../support/through_usbmuxd.sh"
cleanup() {
  stop_vdevice
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect_exit CODE COMMAND...: runs the command with its output in
# $WORK/out and $WORK/err, and stops the test unless it exits with CODE.
expect_exit() {
  local want=$1 got=0
  shift
  "$@" >"$WORK/out" 2>"$WORK/err" || got=$?
  if [ "$got" -ne "$want" ]; then
    echo "--- stdout" >&2; cat "$WORK/out" >&2
    echo "--- stderr" >&2; cat "$WORK/err" >&2
    fail "exit code $got, expected $want: $*"
  fi
}

# expect_text FILE TEXT: FILE holds TEXT (a fixed string).
expect_text() {
  grep -qF -- "$2" "$1" || {
    cat "$1" >&2
    fail "$1 does not hold: $2"
  }
}

# expect_line FILE LINE: FILE is that one line, nothing more or less.
expect_line() {
  [ "$(cat "$1")" = "$2" ] || {
    cat "$1" >&2
    fail "$1 is not the one line: $2"
  }
}

# expect_demo TOOL VDEVICE: TOOL, installed, runs its demo to the summary
# on the virtual device it found at VDEVICE, with the recovery steps where
# the virtual device's USB module was built (USB_MODULE_BUILT is 1).
expect_demo() {
  expect_exit 0 env TMPDIR="$WORK" "$1" demo
  expect_text "$WORK/out" "virtual device   $2"
  expect_text "$WORK/out" "summary: "
  if [ "${USB_MODULE_BUILT:-0}" = 1 ]; then
    expect_text "$WORK/out" "8. recovery     intorecovery returned 0"
    expect_text "$WORK/out" "EVENT_DEVICE_CONNECT: the same device is back in normal mode"
  fi
}

# start_vdevice ROOT [OPTIONS...]: a virtual device serving ROOT, on a socket
# of its own; commands go to it with vdevice_command.
start_vdevice() {
  local root=$1
  shift
  stop_vdevice
  local socket="$WORK/mux.sock"
  # The last device's output goes too: its "ready" must not be read as
  # this one's before the redirection below has emptied the file.
  rm -f "$socket" "$WORK/vd.in" "$WORK/vd.out" "$WORK/vd.err"
  mkfifo "$WORK/vd.in"
  local usb=()
  through_daemon && mapfile -t usb < <(daemon_vdevice_options "$@")
  "$VDEVICE" --socket "$socket" --afc-root "$root" "$@" "${usb[@]}" \
    <"$WORK/vd.in" >"$WORK/vd.out" 2>"$WORK/vd.err" &
  VDEVICE_PID=$!
  exec 9>"$WORK/vd.in"
  local i started=$SECONDS
  for i in $(seq 300); do
    grep -qx ready "$WORK/vd.out" 2>/dev/null && break
    kill -0 "$VDEVICE_PID" 2>/dev/null || break
    sleep 0.05
  done
  grep -qx ready "$WORK/vd.out" 2>/dev/null || {
    cat "$WORK/vd.out" "$WORK/vd.err" >&2 2>/dev/null || true
    kill -0 "$VDEVICE_PID" 2>/dev/null &&
      fail "the virtual device did not get ready in $((SECONDS - started)) s"
    local status=0
    wait "$VDEVICE_PID" || status=$?
    VDEVICE_PID=
    fail "the virtual device ended with status $status before it was ready"
  }
  if through_daemon; then
    start_daemon "$WORK/vd.out" "$socket" "$@"
  else
    export USBMUXD_SOCKET_ADDRESS="UNIX:$socket"
  fi
}

# vdevice_reply LINE: sends one command, waits for its answer line and
# prints it.
vdevice_reply() {
  local before
  before=$(wc -l <"$WORK/vd.out")
  echo "$1" >&9
  local i
  for i in $(seq 200); do
    [ "$(wc -l <"$WORK/vd.out")" -gt "$before" ] && break
    sleep 0.05
  done
  # The last line is an earlier command's answer while none came.
  [ "$(wc -l <"$WORK/vd.out")" -gt "$before" ] ||
    fail "the virtual device did not answer '$1'"
  tail -n 1 "$WORK/vd.out"
}

# vdevice_command LINE: sends one command and waits for its answer line,
# which must be "ok".
vdevice_command() {
  local answer
  answer=$(vdevice_reply "$1")
  [ "$answer" = ok ] || fail "vdevice answered '$answer' to '$1'"
}

stop_vdevice() {
  # The daemon first: it lets go of the phones before they go.
  stop_daemon
  if [ -n "$VDEVICE_PID" ]; then
    echo quit >&9 2>/dev/null || true
    exec 9>&-
    local i
    for i in $(seq 100); do
      kill -0 "$VDEVICE_PID" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "$VDEVICE_PID" 2>/dev/null || true
    wait "$VDEVICE_PID" 2>/dev/null || true
    VDEVICE_PID=
  fi
}

# write_file PATH SIZE SEED: SIZE pseudo-random bytes, the same for the
# same SEED.
write_file() {
  mkdir -p "$(dirname "$1")"
  python3 -c '
import random, sys
random.seed(int(sys.argv[3]))
sys.stdout.buffer.write(random.randbytes(int(sys.argv[2])))' "$@" >"$1"
}

# json_get FILE EXPRESSION: evaluates a Python expression over the JSON
# document `d` in FILE (which must parse) and prints the result.
json_get() {
  python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
print(eval(sys.argv[2]))' "$1" "$2"
}

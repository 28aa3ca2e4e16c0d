# SPDX-License-Identifier: LGPL-2.1-or-later
# Helpers for the virtual device's acceptance tests. Each test runs in a
# private temporary directory with its own device on its own socket, and
# whatever happens the device is stopped and the directory removed.
#
# Needs VDEVICE (the lumafex-vdevice binary) and PROBE (vdevice_probe).

set -euo pipefail

: "${VDEVICE:?VDEVICE must name the lumafex-vdevice binary}"
: "${PROBE:?PROBE must name the vdevice_probe binary}"
: "${HOUSE_ARREST_PROBE:=$(dirname "$PROBE")/house_arrest_probe}"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vdevice-test.XXXXXX")
SOCK="$WORK/mux"
VD_PID=""
export USBMUXD_SOCKET_ADDRESS="UNIX:$SOCK"
# Generous limits only against hangs; nothing here measures speed.
T=60

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$WORK/vdevice.err" ]; then
    echo "--- virtual device stderr:" >&2
    tail -n 40 "$WORK/vdevice.err" >&2
  fi
  exit 1
}

cleanup() {
  if [ -n "$VD_PID" ] && kill -0 "$VD_PID" 2>/dev/null; then
    kill -TERM "$VD_PID" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$VD_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$VD_PID" 2>/dev/null || true
  fi
  jobs -p | xargs -r kill 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# start_vdevice ARGS...: starts the device (after --socket) and waits for
# its "ready" line. Commands go through vcmd.
start_vdevice() {
  mkfifo "$WORK/vd.in"
  : >"$WORK/vd.out"
  # VD_AS: a command that runs the device as another user (setpriv ...).
  ${VD_AS[@]+"${VD_AS[@]}"} "$VDEVICE" --socket "$SOCK" "$@" <"$WORK/vd.in" \
    >"$WORK/vd.out" 2>"$WORK/vdevice.err" &
  VD_PID=$!
  exec {VD_IN}>"$WORK/vd.in"
  VD_LINES=0
  USB_ENV=()
  next_line || fail "no output from the virtual device"
  # With --usb-testbed: the environment its USB hosts must start with.
  while [ "${LINE#env }" != "$LINE" ]; do
    USB_ENV+=("${LINE#env }")
    next_line || fail "no 'ready' from the virtual device"
  done
  [ "$LINE" = ready ] || fail "expected 'ready', got '$LINE'"
}

# usb_run COMMAND...: runs a host of the USB testbed (irecovery, say).
usb_run() { timeout "$T" env "${USB_ENV[@]}" "$@"; }

# next_line: the next line the device printed, in LINE.
next_line() {
  local waited=0 alive
  while :; do
    # Liveness first: a line printed just before the end is still read.
    alive=yes
    kill -0 "$VD_PID" 2>/dev/null || alive=no
    LINE=$(sed -n "$((VD_LINES + 1))p" "$WORK/vd.out")
    if [ -n "$LINE" ]; then
      VD_LINES=$((VD_LINES + 1))
      return 0
    fi
    [ "$alive" = yes ] || return 1
    [ "$waited" -lt $((T * 10)) ] || return 1
    sleep 0.1
    waited=$((waited + 1))
  done
}

# vcmd LINE: sends a command and leaves the reply in REPLY_LINE.
vcmd() {
  echo "$1" >&"$VD_IN"
  next_line || fail "no reply to '$1'"
  REPLY_LINE=$LINE
}

expect_ok() {
  vcmd "$1"
  [ "$REPLY_LINE" = ok ] || fail "'$1' answered '$REPLY_LINE'"
}

# stop_vdevice: quit through stdin; the device must end with status 0
# (a leak under AddressSanitizer would change it) and remove its socket.
stop_vdevice() {
  expect_ok quit
  exec {VD_IN}>&-
  local status=0
  wait "$VD_PID" || status=$?
  VD_PID=""
  rm -f "$WORK/vd.in"
  [ "$status" -eq 0 ] || fail "the virtual device ended with status $status"
  [ ! -e "$SOCK" ] || fail "the socket was left behind"
}

# wait_for_exit: waits for the device to end by itself and leaves its
# exit status in EXIT_STATUS (killing it first if it does not end).
wait_for_exit() {
  for _ in $(seq $((T * 10))); do
    kill -0 "$VD_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$VD_PID" 2>/dev/null || true
  EXIT_STATUS=0
  wait "$VD_PID" || EXIT_STATUS=$?
  VD_PID=""
  rm -f "$WORK/vd.in"
}

assert_eq() {
  [ "$1" = "$2" ] || fail "$3: expected '$2', got '$1'"
}

assert_contains() {
  case "$1" in
  *"$2"*) ;;
  *) fail "$3: '$2' not in output: $1" ;;
  esac
}

run() { timeout "$T" "$@"; }

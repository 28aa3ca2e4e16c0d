# SPDX-License-Identifier: LGPL-2.1-or-later
# Sourced by the shell tests that start a virtual device: with
# LUMAFEX_E2E_USBMUXD=debian or =master their clients reach it through that
# real usbmuxd daemon (scripts/usbmuxd-private.sh), its phones on the
# virtual device's USB testbed, as a user's programs reach a phone.
# Needs WORK, the test's private folder.

USBMUXD_PRIVATE="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/usbmuxd-private.sh"
DAEMON_RUNNER_PID=

# True when a real daemon stands between the clients and the virtual device.
through_daemon() { [ -n "${LUMAFEX_E2E_USBMUXD:-}" ]; }

# daemon_phone_count OPTIONS...: how many phones the virtual device started
# with OPTIONS plugs in at once.
daemon_phone_count() {
  local count=1
  while [ $# -gt 0 ]; do
    case $1 in
      --detached) echo 0; return ;;
      --devices) count=$2; shift ;;
    esac
    shift
  done
  echo "$count"
}

# start_daemon VDEVICE_OUTPUT PHONES: the daemon on the testbed whose
# "env" lines VDEVICE_OUTPUT holds; returns once it lists PHONES phones,
# with USBMUXD_SOCKET_ADDRESS naming its socket.
start_daemon() {
  local printed=$1 phones=$2
  local folder="$WORK/usbmuxd-daemon"
  mkdir -p "$folder"
  local environment=() line
  while read -r line; do
    environment+=(--env "${line#env }")
  done < <(grep '^env ' "$printed")
  rm -f "$WORK/daemon.in"
  mkfifo "$WORK/daemon.in"
  bash "$USBMUXD_PRIVATE" "${environment[@]}" "$LUMAFEX_E2E_USBMUXD" "$folder" \
    <"$WORK/daemon.in" >"$WORK/daemon.out" 2>"$WORK/daemon.err" &
  DAEMON_RUNNER_PID=$!
  exec 8>"$WORK/daemon.in"
  local i
  for i in $(seq 400); do
    grep -qx ready "$WORK/daemon.out" 2>/dev/null && break
    kill -0 "$DAEMON_RUNNER_PID" 2>/dev/null || break
    sleep 0.1
  done
  grep -qx ready "$WORK/daemon.out" || {
    cat "$WORK/daemon.err" >&2
    echo "FAIL: the $LUMAFEX_E2E_USBMUXD usbmuxd did not start" >&2
    exit 1
  }
  export USBMUXD_SOCKET_ADDRESS="UNIX:$folder/usbmuxd"
  # The daemon tells its clients of a phone once its own preflight is done.
  for i in $(seq 300); do
    [ "$(idevice_id -l 2>/dev/null | grep -c .)" -ge "$phones" ] && return 0
    sleep 0.1
  done
  tail -n 30 "$folder/usbmuxd.log" >&2
  echo "FAIL: the $LUMAFEX_E2E_USBMUXD usbmuxd does not list $phones phones" >&2
  exit 1
}

stop_daemon() {
  [ -n "$DAEMON_RUNNER_PID" ] || return 0
  echo quit >&8 2>/dev/null || true
  exec 8>&-
  wait "$DAEMON_RUNNER_PID" 2>/dev/null || true
  DAEMON_RUNNER_PID=
}

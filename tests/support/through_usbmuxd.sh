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

# await_ready OUTPUT PID: true once OUTPUT (of the program PID) holds the
# line "ready", false when the program ended or 30 s passed first.
await_ready() {
  local _
  for _ in $(seq 300); do
    grep -qx ready "$1" 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  grep -qx ready "$1" 2>/dev/null
}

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

# daemon_paired_count OPTIONS...: how many of them trust this computer
# already, so that the daemon holds their records before its clients go on.
daemon_paired_count() {
  local option
  for option in "$@"; do
    [ "$option" = --unpaired ] && { echo 0; return; }
  done
  daemon_phone_count "$@"
}

# needs_own_usbmuxd OPTIONS...: true when a real daemon is in between and
# a check of the phone started with OPTIONS does not apply there: a Wi-Fi
# phone is not on USB, and an unpaired phone whose user answers the trust
# alert is paired by the daemon's preflight as it is plugged in, before the
# tool can pair it or find it unpaired.
needs_own_usbmuxd() {
  through_daemon || return 1
  local unpaired=false answered=true option
  for option in "$@"; do
    case $option in
      --wifi) return 0 ;;
      --unpaired) unpaired=true ;;
      --trust-denied | --locked | --detached) answered=false ;;
    esac
  done
  $unpaired && $answered
}

# A phone that trusts this computer was paired with it before: its records
# are in the daemon's folder when the daemon starts, and the daemon's
# preflight only starts a session with them. (The preflight could not pair a
# locked phone, nor one whose user answers the trust alert late.)
starts_paired() {
  local option
  for option in "$@"; do
    [ "$option" = --state ] && return 1
  done
  [ "$(daemon_paired_count "$@")" -gt 0 ]
}

# daemon_vdevice_options OPTIONS...: what the virtual device started with
# OPTIONS needs on top of them when a daemon is in between, one a line: its
# phones on its USB testbed, and where it keeps the records it makes.
daemon_vdevice_options() {
  echo --usb-phones
  # A new virtual device's phones know nothing of the pairings an earlier
  # one made with the daemon: its records would be stale.
  find "$WORK/usbmuxd-daemon/lockdown" -maxdepth 1 -name '*.plist' \
    ! -name SystemConfiguration.plist -delete 2>/dev/null || true
  if starts_paired "$@"; then
    mkdir -p "$WORK/usbmuxd-daemon/lockdown"
    printf '%s\n' --state "$WORK/usbmuxd-daemon/lockdown"
  fi
}

# start_daemon VDEVICE_OUTPUT OWN_SOCKET OPTIONS...: the daemon on the
# testbed whose "env" lines VDEVICE_OUTPUT holds, for the virtual device
# started with OPTIONS on OWN_SOCKET; returns once it lists the phones and
# holds the records of those that trust this computer, with
# USBMUXD_SOCKET_ADDRESS naming its socket.
start_daemon() {
  local printed=$1 own_socket=$2
  shift 2
  local phones paired
  phones=$(daemon_phone_count "$@")
  paired=$(daemon_paired_count "$@")
  local folder="$WORK/usbmuxd-daemon"
  mkdir -p "$folder"
  if starts_paired "$@"; then
    # Each client that reads a phone's record from the virtual device's own
    # usbmuxd has it made and stored (--state).
    local udid
    for udid in $(USBMUXD_SOCKET_ADDRESS="UNIX:$own_socket" idevice_id -l); do
      USBMUXD_SOCKET_ADDRESS="UNIX:$own_socket" \
        ideviceinfo -u "$udid" -k DeviceName >/dev/null 2>&1 || true
    done
  fi
  local environment=() line
  while read -r line; do
    environment+=(--env "${line#env }")
  done < <(grep '^env ' "$printed")
  # The last daemon's "ready" must not be read as this one's.
  rm -f "$WORK/daemon.in" "$WORK/daemon.out"
  mkfifo "$WORK/daemon.in"
  bash "$USBMUXD_PRIVATE" "${environment[@]}" --arg -v "$LUMAFEX_E2E_USBMUXD" "$folder" \
    <"$WORK/daemon.in" >"$WORK/daemon.out" 2>"$WORK/daemon.err" &
  DAEMON_RUNNER_PID=$!
  exec 8>"$WORK/daemon.in"
  await_ready "$WORK/daemon.out" "$DAEMON_RUNNER_PID" || {
    cat "$WORK/daemon.err" >&2
    echo "FAIL: the $LUMAFEX_E2E_USBMUXD usbmuxd did not start" >&2
    exit 1
  }
  export USBMUXD_SOCKET_ADDRESS="UNIX:$folder/usbmuxd"
  # The daemon lists a phone before its preflight has paired it (the trust
  # alert is up); a phone that trusts this computer is ready once the
  # daemon holds its record.
  local i
  for i in $(seq 300); do
    [ "$(idevice_id -l 2>/dev/null | grep -c .)" -ge "$phones" ] &&
      [ "$(find "$folder/lockdown" -maxdepth 1 -name '*.plist' \
        ! -name SystemConfiguration.plist 2>/dev/null | grep -c .)" -ge "$paired" ] &&
      return 0
    sleep 0.1
  done
  tail -n 30 "$folder/usbmuxd.log" >&2
  echo "FAIL: the $LUMAFEX_E2E_USBMUXD usbmuxd does not list $phones phones with $paired paired (a virtual device with: $*)" >&2
  exit 1
}

stop_daemon() {
  [ -n "$DAEMON_RUNNER_PID" ] || return 0
  echo quit >&8 2>/dev/null || true
  exec 8>&-
  wait "$DAEMON_RUNNER_PID" 2>/dev/null || true
  DAEMON_RUNNER_PID=
}

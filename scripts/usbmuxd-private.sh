#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs a real usbmuxd daemon privately, for the tests, the demo and the
# benchmark: its socket and its pair records in a folder of the caller's,
# nothing of the machine's own /var/run/usbmuxd or /var/lib/lockdown
# touched, and the daemon ended however this script ends.
#
#   scripts/usbmuxd-private.sh [OPTIONS] debian|master DIR [-- COMMAND [ARG...]]
#
#   debian  the system's usbmuxd (Debian 12: 1.1.1, apt usbmuxd). Its paths
#           are built in, so it runs in a mount namespace of its own
#           (unshare -m) with DIR bound over /var/run and DIR/lockdown over
#           /var/lib/lockdown.
#   master  the daemon's git master, which scripts/compat.sh builds into its
#           cache (LUMAFEX_USBMUXD_MASTER names another build), run with
#           -S DIR/usbmuxd -C DIR/lockdown -P DIR/usbmuxd.pid.
#
# Either way the socket is DIR/usbmuxd, the pair records (and the daemon's
# SystemBUID) are in DIR/lockdown, and the daemon's log goes to
# DIR/usbmuxd.log. The daemon needs root: it owns the USB devices.
#
# Options:
#   --env NAME=VALUE  in the daemon's environment only, such as the lines
#                     `lumafex-vdevice --usb-testbed` prints (repeatable)
#   --arg ARG         one more argument for the daemon: -v, -n, -p ...
#
# Without COMMAND it prints "ready" once the daemon has looked at the USB
# bus and accepts connections, and runs until its input ends (or says
# "quit") or it is signalled. With COMMAND it runs that with
# USBMUXD_SOCKET_ADDRESS set to the daemon's socket and ends with its
# status. Where the daemon cannot run here it says why on standard error
# and ends with status 77.
set -euo pipefail

usage() {
  echo "usage: $0 [--env NAME=VALUE]... [--arg ARG]... debian|master DIR [-- COMMAND...]" >&2
  exit 2
}
skip() {
  echo "usbmuxd-private.sh: skipped: $*" >&2
  exit 77
}

environment=()
daemon_arguments=()
while [ $# -gt 0 ]; do
  case $1 in
    --env) [ $# -ge 2 ] || usage; environment+=("$2"); shift 2 ;;
    --arg) [ $# -ge 2 ] || usage; daemon_arguments+=("$2"); shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || usage
kind=$1
dir=$2
shift 2
user_command=()
if [ $# -gt 0 ]; then
  [ "$1" = "--" ] && [ $# -ge 2 ] || usage
  shift
  user_command=("$@")
fi
[ -d "$dir" ] || { echo "usbmuxd-private.sh: no folder $dir" >&2; exit 2; }
dir=$(cd "$dir" && pwd)

[ "$(id -u)" -eq 0 ] || skip "the usbmuxd daemon needs root (it owns the USB devices)"
command -v setpriv >/dev/null || skip "setpriv (util-linux) is missing"

# The folder the daemon's git master is built into, named as
# scripts/compat.sh names its cache.
master_daemon() {
  if [ -n "${LUMAFEX_USBMUXD_MASTER:-}" ]; then
    echo "$LUMAFEX_USBMUXD_MASTER"
    return
  fi
  local deps=${LUMAFEX_DEPS:-$(dirname "$0")/../../shared/deps}
  [ -d "$deps" ] || return 0
  local hash
  hash=$(cat "$deps"/*.tar.gz | sha256sum | cut -c1-16)
  local cache=${XDG_CACHE_HOME:-$HOME/.cache}/lumafex/deps-$hash
  [ -f "$cache/usbmuxd-master/.complete" ] && echo "$cache/usbmuxd-master/sbin/usbmuxd"
  return 0
}

mkdir -p "$dir/lockdown"
socket=$dir/usbmuxd
# The daemon's preflight is a client of the daemon itself, through
# libusbmuxd: it must reach this daemon, whatever the caller's clients use.
own_socket=USBMUXD_SOCKET_ADDRESS=UNIX:$socket
log=$dir/usbmuxd.log
: >"$log"
case $kind in
  debian)
    [ -x /usr/sbin/usbmuxd ] || skip "Debian's usbmuxd is not installed (apt install usbmuxd)"
    unshare -m true 2>/dev/null || skip "no private mount namespace here (unshare -m fails)"
    # /var/lib/lockdown need not exist on the machine: a private /var/lib
    # holds the mount point, so nothing is made outside DIR.
    mkdir -p "$dir/var-lib/lockdown"
    # shellcheck disable=SC2016  # expanded by the inner shell
    launcher=(unshare -m --propagation private sh -c '
      mount --bind "$1/var-lib" /var/lib &&
      mount --bind "$1/lockdown" /var/lib/lockdown &&
      mount --bind "$1" /var/run &&
      shift && exec "$@"' sh "$dir"
      env "$own_socket" "${environment[@]}" /usr/sbin/usbmuxd -f)
    ;;
  master)
    daemon=$(master_daemon)
    [ -n "$daemon" ] && [ -x "$daemon" ] ||
      skip "the daemon's git master is not built (scripts/compat.sh --deps-only builds it)"
    # It is built against the 1.4.0 stack beside it in the cache.
    stack=$(dirname "$(dirname "$(dirname "$daemon")")")
    launcher=(env "LD_LIBRARY_PATH=$stack/1.4.0/lib:$stack/base/lib"
      "$own_socket" "${environment[@]}" "$daemon" -f -S "$socket" -C "$dir/lockdown"
      -P "$dir/usbmuxd.pid")
    ;;
  *) usage ;;
esac

daemon_pid=""
stop_daemon() {
  [ -n "$daemon_pid" ] || return 0
  kill -TERM "$daemon_pid" 2>/dev/null || true
  local tenths
  for tenths in $(seq 50); do
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$daemon_pid" 2>/dev/null || true
  wait "$daemon_pid" 2>/dev/null || true
  daemon_pid=""
}
trap stop_daemon EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The daemon gets SIGTERM should this script die without its traps (a
# SIGKILL), so it never outlives the run.
setpriv --pdeathsig TERM "${launcher[@]}" "${daemon_arguments[@]}" \
  </dev/null >>"$log" 2>&1 &
daemon_pid=$!

# Both daemons log this once the socket listens and the first look at the
# USB bus is done.
for tenths in $(seq 300); do
  grep -q "Initialization complete" "$log" && break
  if ! kill -0 "$daemon_pid" 2>/dev/null; then
    echo "usbmuxd-private.sh: the $kind daemon did not start; its log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q "Initialization complete" "$log" || {
  echo "usbmuxd-private.sh: the $kind daemon did not start within 30 s" >&2
  exit 1
}

if [ ${#user_command[@]} -gt 0 ]; then
  status=0
  USBMUXD_SOCKET_ADDRESS=UNIX:$socket "${user_command[@]}" || status=$?
  exit "$status"
fi
echo ready
while read -r line; do
  [ "$line" = "quit" ] && break
done
exit 0

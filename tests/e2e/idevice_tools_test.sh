#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Debian's own idevice tools (libimobiledevice-utils) against the virtual
# device: the virtual device's usbmuxd, or with LUMAFEX_E2E_USBMUXD the real
# daemon between them and its phone on the USB testbed, as on a user's
# machine. Each tool is a client we did not write.
#
#   idevice_tools_test.sh VDEVICE
set -euo pipefail
VDEVICE=$1
tools=(idevice_id ideviceinfo idevicepair idevicename idevicecrashreport idevicedate)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || {
    echo "skipped: $tool is missing (apt libimobiledevice-utils)"
    exit 77
  }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/lumafex-tools-test.XXXXXX")
VDEVICE_PID=
source "$(dirname "$0")/../support/through_usbmuxd.sh"
cleanup() {
  stop_daemon
  if [ -n "$VDEVICE_PID" ]; then
    echo quit >&9 2>/dev/null || true
    exec 9>&-
    wait "$VDEVICE_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# expect COMMAND... : runs it, its output in $WORK/out; stops unless it
# succeeds.
expect() {
  "$@" >"$WORK/out" 2>"$WORK/err" || {
    cat "$WORK/out" "$WORK/err" >&2
    fail "$* failed"
  }
}

mkdir -p "$WORK/root" "$WORK/crash-root/Panics" "$WORK/reports"
echo "a report" >"$WORK/crash-root/JetsamEvent-2024-01-02.ips"
echo "another" >"$WORK/crash-root/Panics/panic-full-2024-01-01.ips"
# The mover takes a phone's moment before its "ping": a daemon that hears
# the connection close in the same instant as it opens drops its answer to
# the client.
options=(--udid 0123456789abcdef0123456789abcdef01234567
  --value "DeviceName=Kitchen Phone" --crash-root "$WORK/crash-root"
  --mover-delay 0.1)
extra=()
through_daemon && mapfile -t extra < <(daemon_vdevice_options "${options[@]}")
mkfifo "$WORK/vd.in"
"$VDEVICE" --socket "$WORK/mux.sock" --afc-root "$WORK/root" \
  "${options[@]}" "${extra[@]}" <"$WORK/vd.in" >"$WORK/vd.out" 2>"$WORK/vd.err" &
VDEVICE_PID=$!
exec 9>"$WORK/vd.in"
await_ready "$WORK/vd.out" "$VDEVICE_PID" || {
  cat "$WORK/vd.err" >&2
  fail "the virtual device did not get ready"
}
if through_daemon; then
  start_daemon "$WORK/vd.out" "$WORK/mux.sock" "${options[@]}"
else
  export USBMUXD_SOCKET_ADDRESS="UNIX:$WORK/mux.sock"
fi

expect idevice_id -l
[ "$(cat "$WORK/out")" = 0123456789abcdef0123456789abcdef01234567 ] ||
  fail "idevice_id -l: $(cat "$WORK/out")"
expect ideviceinfo -k ProductType
[ "$(cat "$WORK/out")" = iPhone9,1 ] || fail "ideviceinfo: $(cat "$WORK/out")"
expect idevicepair validate
grep -q "^SUCCESS: Validated pairing" "$WORK/out" || fail "idevicepair: $(cat "$WORK/out")"
expect idevicename
[ "$(cat "$WORK/out")" = "Kitchen Phone" ] || fail "idevicename: $(cat "$WORK/out")"
expect idevicedate
expect idevicecrashreport -k "$WORK/reports"
cmp "$WORK/reports/JetsamEvent-2024-01-02.ips" "$WORK/crash-root/JetsamEvent-2024-01-02.ips" ||
  fail "idevicecrashreport: $(cat "$WORK/out")"
cmp "$WORK/reports/Panics/panic-full-2024-01-01.ips" "$WORK/crash-root/Panics/panic-full-2024-01-01.ips" ||
  fail "idevicecrashreport: the panic report"
echo "Debian's idevice tools: ok"

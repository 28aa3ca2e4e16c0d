#!/usr/bin/env bash
# lumafex recovery enter and recovery exit against the virtual device's
# USB testbed, through the real libirecovery. recovery exit runs inside the
# testbed's environment: libusb finds devices only in a process that
# starts with it. Skipped (77) where umockdev is missing.
LUMAFEX=$1
VDEVICE=$2
source "$(dirname "$0")/cli_test_lib.sh"

mkdir -p "$WORK/root"
UDID=0123456789abcdef0123456789abcdef01234567

status=0
"$VDEVICE" --socket "$WORK/probe.sock" --afc-root "$WORK/root" --usb-testbed \
  </dev/null >/dev/null 2>&1 || status=$?
[ "$status" -ne 3 ] || { echo "SKIP: umockdev is not installed"; exit 77; }

start_vdevice "$WORK/root" --udid "$UDID" --usb-testbed
# The environment the virtual device printed for its USB hosts; a host
# built with AddressSanitizer must not mind the preload coming first.
usb_env=()
while read -r line; do
  usb_env+=("${line#env }")
done < <(grep '^env ' "$WORK/vd.out")
[ "${#usb_env[@]}" -gt 0 ] || fail "no environment for USB hosts"
usb_env+=("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")

# Nothing in recovery mode yet: recovery exit says so once its wait is up.
expect_exit 1 env "${usb_env[@]}" "$LUMAFEX" -w 1 recovery exit
expect_text "$WORK/err" "lumafex recovery exit: no device in recovery mode attached (waited 1 s"

expect_exit 0 "$LUMAFEX" -w 30 recovery enter
expect_text "$WORK/out" "the device is restarting in recovery mode (it detaches now)"
expect_exit 0 env "${usb_env[@]}" "$LUMAFEX" -w 30 recovery exit
expect_text "$WORK/out" "the iPhone9,1 device is restarting in normal mode"

# iBoot got what makes it boot the system, in order, and the device is
# back over usbmux with its UDID.
vdevice_reply() {
  local before
  before=$(wc -l <"$WORK/vd.out")
  echo "$1" >&9
  for _ in $(seq 200); do
    [ "$(wc -l <"$WORK/vd.out")" -gt "$before" ] && break
    sleep 0.05
  done
  tail -n 1 "$WORK/vd.out"
}
[ "$(vdevice_reply usb-commands)" = 'ok "setenv auto-boot true" "saveenv" "reboot"' ] ||
  fail "iBoot's commands: $(tail -n 1 "$WORK/vd.out")"
expect_exit 0 "$LUMAFEX" -w 30 list
expect_text "$WORK/out" "$UDID"
echo "recovery: ok"

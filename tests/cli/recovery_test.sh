#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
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
[ "$(vdevice_reply usb-commands)" = 'ok "setenv auto-boot true" "saveenv" "reboot"' ] ||
  fail "iBoot's commands: $(tail -n 1 "$WORK/vd.out")"
expect_exit 0 "$LUMAFEX" -w 30 list
expect_text "$WORK/out" "$UDID"

# A bench of two recovery-mode devices: list shows both ECIDs, info and
# recovery exit take one by its ECID (in hexadecimal or decimal), and
# without -u nothing is chosen.
vdevice_command "usb-attach recovery 8010:08:1111"
vdevice_command "usb-attach recovery 8010:08:2222"
R() { env "${usb_env[@]}" "$LUMAFEX" -w 30 "$@"; }
# Each run of the tool learns the USB bus anew, through libirecovery's own
# thread, which a loaded machine may hold up past the moment usbmuxd's
# device has been reported: a listing is taken once it has them all.
recovery_listed() {
  R list --json >"$WORK/out" 2>"$WORK/err" &&
    [ "$(json_get "$WORK/out" 'sorted((x["ecid"], x["mode"], x["udid"]) for x in d if x["mode"] != "normal")')" = \
      "[('0x0000000000001111', 'recovery', None), ('0x0000000000002222', 'recovery', None)]" ]
}
for _ in $(seq 20); do recovery_listed && break; done
recovery_listed || fail "list of two recovery devices: $(cat "$WORK/out")"
expect_exit 1 R recovery exit
[ "$(cat "$WORK/err")" = "lumafex recovery exit: 2 devices are attached: ECID 0x0000000000001111 (recovery, iPhone9,1), ECID 0x0000000000002222 (recovery, iPhone9,1); choose one with -u (a UDID, or an ECID for a device in recovery or DFU mode)" ] ||
  fail "recovery exit without -u: $(cat "$WORK/err")"
# info on a recovery-mode device says which mode it is in, at once.
started=$(date +%s%N)
expect_exit 0 R -u 0x2222 info
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
[ "$(cat "$WORK/out")" = $'Mode: recovery\nProductType: iPhone9,1\nECID: 0x0000000000002222\nChipID: 0x8010\nBoardID: 0x08' ] ||
  fail "info in recovery mode: $(cat "$WORK/out")"
[ "$elapsed_ms" -lt 5000 ] || fail "info in recovery mode took ${elapsed_ms} ms"
expect_exit 0 R -u 4369 info --json
[ "$(json_get "$WORK/out" 'd["Mode"], d["ECID"], d["UniqueChipID"], d["ChipID"]')" = "('recovery', '0x0000000000001111', 4369, 32784)" ] ||
  fail "info --json in recovery mode, by a decimal ECID: $(cat "$WORK/out")"
expect_exit 1 R -u 0x2222 info ProductVersion
expect_text "$WORK/err" "lumafex info: the device is in recovery mode, which has no lockdown values"
# An ECID nobody has: the message lists those attached (-w 1, since -w
# asks to wait for the one named).
unknown_ecid_message="lumafex recovery exit: no device with ECID 0x3333 is attached; attached: ECID 0x0000000000001111 (recovery, iPhone9,1), ECID 0x0000000000002222 (recovery, iPhone9,1)"
for _ in $(seq 20); do
  expect_exit 1 env "${usb_env[@]}" "$LUMAFEX" -w 1 -u 0x3333 recovery exit
  grep -qF -- "$unknown_ecid_message" "$WORK/err" && break
done
expect_text "$WORK/err" "$unknown_ecid_message"

# recovery exit -u takes exactly the chosen device out of recovery mode:
# iBoot's commands reach it alone, and the other stays in recovery mode.
# (Attached by command, the chosen one has no system to boot: it leaves.)
recovery_ecids() {
  expect_exit 0 env "${usb_env[@]}" "$LUMAFEX" -w 1 list --json
  json_get "$WORK/out" 'sorted(x["ecid"] for x in d if x["mode"] == "recovery")'
}
booted='ok "setenv auto-boot true" "saveenv" "reboot"'
expect_exit 0 R -u 0x2222 recovery exit
expect_text "$WORK/out" "the iPhone9,1 device is restarting in normal mode"
[ "$(vdevice_reply 'usb-commands 2222')" = "$booted" ] ||
  fail "iBoot's commands to 0x2222: $(tail -n 1 "$WORK/vd.out")"
[ "$(vdevice_reply 'usb-commands 1111')" = ok ] ||
  fail "iBoot's commands to 0x1111: $(tail -n 1 "$WORK/vd.out")"
for _ in $(seq 100); do
  [ "$(recovery_ecids)" = "['0x0000000000001111']" ] && break
  sleep 0.1
done
[ "$(recovery_ecids)" = "['0x0000000000001111']" ] ||
  fail "in recovery mode after recovery exit -u 0x2222: $(recovery_ecids)"
expect_exit 0 R -u 4369 recovery exit
[ "$(vdevice_reply 'usb-commands 1111')" = "$booted" ] ||
  fail "iBoot's commands to 0x1111: $(tail -n 1 "$WORK/vd.out")"
[ "$(vdevice_reply 'usb-commands 2222')" = "$booted" ] ||
  fail "iBoot's commands to 0x2222, later: $(tail -n 1 "$WORK/vd.out")"
echo "recovery: ok"

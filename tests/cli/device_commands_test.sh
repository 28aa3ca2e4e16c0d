#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# list, info, connect, watch, device choice and recovery against the
# virtual device.
LUMAFEX=$1
VDEVICE=$2
source "$(dirname "$0")/cli_test_lib.sh"

mkdir -p "$WORK/root"
UDID=0123456789abcdef0123456789abcdef01234567

# Without usbmuxd there is nobody to ask: that is said, not "no devices".
# The hint on starting usbmuxd is for its own socket only, not for one the
# user named.
expect_exit 1 "$LUMAFEX" -w 0 list --json
expect_line "$WORK/err" "lumafex list: cannot reach the socket USBMUXD_SOCKET_ADDRESS names ($USBMUXD_SOCKET_ADDRESS): No such file or directory"
[ "$(json_get "$WORK/out" 'd')" = "{'error': 'cannot reach the socket USBMUXD_SOCKET_ADDRESS names ($USBMUXD_SOCKET_ADDRESS): No such file or directory'}" ] ||
  fail "list --json without usbmuxd: $(cat "$WORK/out")"
expect_exit 1 "$LUMAFEX" -w 0 info
expect_line "$WORK/err" "lumafex info: cannot reach the socket USBMUXD_SOCKET_ADDRESS names ($USBMUXD_SOCKET_ADDRESS): No such file or directory"
# Without -w no normal-mode device is waited for when nothing answers
# there: the command fails before its 5 s wait for a device is up.
started=$(date +%s%N)
expect_exit 1 "$LUMAFEX" ls /
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
expect_line "$WORK/err" "lumafex ls: cannot reach the socket USBMUXD_SOCKET_ADDRESS names ($USBMUXD_SOCKET_ADDRESS): No such file or directory"
[ "$elapsed_ms" -lt 5000 ] || fail "ls without usbmuxd took ${elapsed_ms} ms"
if [ -e /var/run/usbmuxd ]; then
  echo "skipped: the default socket is there, so the hint is not due"
else
  expect_exit 1 env -u USBMUXD_SOCKET_ADDRESS "$LUMAFEX" -w 0 list
  expect_line "$WORK/err" "lumafex list: cannot reach usbmuxd at /var/run/usbmuxd: No such file or directory (it starts when a device is plugged in, or with sudo systemctl start usbmuxd)"
fi

L_info() { "$LUMAFEX" -w 30 info "$@"; }

# A device name with letters that take two columns each on a terminal.
NAME="Tëst 電話 ✓"
start_vdevice "$WORK/root" --udid "$UDID" --value "DeviceName=$NAME" \
  --value ProductType=iPhone12,1 --value ProductVersion=16.7.2

# list: text and JSON carry the device's own values; the columns line up on
# a terminal (counted in columns, not bytes); -w 0 still finds a device
# attached already.
expect_exit 0 "$LUMAFEX" -w 0 list
expect_text "$WORK/out" "$UDID"
expect_text "$WORK/out" "$NAME"
expect_text "$WORK/out" "iPhone12,1"
python3 - "$WORK/out" <<'PY' || fail "list columns do not line up: $(cat "$WORK/out")"
import sys, unicodedata
def columns(text):
    return sum(0 if unicodedata.combining(c) else
               2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)
header, row = open(sys.argv[1], encoding="utf-8").read().splitlines()
assert columns(header[:header.index("PRODUCT")]) == columns(row[:row.index("iPhone12,1")]), (header, row)
PY
expect_exit 0 "$LUMAFEX" -w 30 list --json
[ "$(json_get "$WORK/out" 'len(d)')" = 1 ] || fail "list --json: not one device"
[ "$(json_get "$WORK/out" 'd[0]["udid"], d[0]["connection"], d[0]["mode"], d[0]["name"], d[0]["product_type"]')" = \
  "('$UDID', 'USB', 'normal', '$NAME', 'iPhone12,1')" ] ||
  fail "list --json: $(cat "$WORK/out")"

# info --json: the default set, in order, each value of its own kind
# (booleans and numbers as JSON has them, text as strings); asked keys,
# with null for one the device lacks.
expect_exit 0 "$LUMAFEX" -w 30 info --json
[ "$(json_get "$WORK/out" 'list(d)[:3]')" = "['DeviceName', 'DeviceClass', 'ProductType']" ] ||
  fail "info --json keys: $(cat "$WORK/out")"
[ "$(json_get "$WORK/out" 'd["UniqueDeviceID"], d["ProductVersion"], d["PasswordProtected"]')" = \
  "('$UDID', '16.7.2', False)" ] || fail "info --json values: $(cat "$WORK/out")"
[ "$(json_get "$WORK/out" 'type(d["UniqueChipID"]).__name__, d["UniqueChipID"] > 0')" = "('int', True)" ] ||
  fail "UniqueChipID is not a JSON number: $(cat "$WORK/out")"
expect_exit 0 "$LUMAFEX" -w 30 info --json ChipID HasSiDP TimeZoneOffsetFromUTC DeviceColor ProtocolVersion
[ "$(json_get "$WORK/out" '[type(v).__name__ for v in d.values()]')" = "['int', 'bool', 'float', 'str', 'str']" ] ||
  fail "info --json kinds: $(cat "$WORK/out")"
# A key the device does not have is a failure that names it, beside the
# values it has.
expect_exit 1 "$LUMAFEX" -w 30 info --json DeviceName NoSuchKey
[ "$(json_get "$WORK/out" 'd')" = "{'DeviceName': '$NAME', 'NoSuchKey': None, 'error': 'the device has no value for NoSuchKey'}" ] ||
  fail "info --json with keys: $(cat "$WORK/out")"
expect_exit 1 "$LUMAFEX" -w 30 info NoSuchKey OtherKey
[ "$(cat "$WORK/out")" = $'NoSuchKey: (no value)\nOtherKey: (no value)' ] ||
  fail "info with unknown keys: $(cat "$WORK/out")"
expect_line "$WORK/err" "lumafex info: the device has no value for NoSuchKey, OtherKey"
expect_exit 0 "$LUMAFEX" info -w 30 ProductType
[ "$(cat "$WORK/out")" = "ProductType: iPhone12,1" ] || fail "info text: $(cat "$WORK/out")"

# Arrays and dictionaries come in full, in text (nested lines) and in
# JSON (as JSON); --all gives the default domain, --domain another, in key
# order.
expect_exit 0 L_info SupportedDeviceFamilies ProductType
[ "$(cat "$WORK/out")" = $'SupportedDeviceFamilies:\n  - 1\nProductType: iPhone12,1' ] ||
  fail "info of an array: $(cat "$WORK/out")"
expect_exit 0 L_info --json SupportedDeviceFamilies
[ "$(json_get "$WORK/out" 'd')" = "{'SupportedDeviceFamilies': [1]}" ] || fail "info --json of an array: $(cat "$WORK/out")"
expect_exit 0 L_info --all --json
[ "$(json_get "$WORK/out" 'd["ProductType"], d["UniqueDeviceID"], d["SupportedDeviceFamilies"], list(d) == sorted(d)')" = \
  "('iPhone12,1', '$UDID', [1], True)" ] || fail "info --all --json: $(cat "$WORK/out")"
expect_exit 0 L_info --all
grep -q "^DeviceName: $NAME$" "$WORK/out" || fail "info --all: $(cat "$WORK/out")"
expect_exit 0 L_info --domain com.apple.disk_usage --json
python3 - "$WORK/out" "$WORK/root" <<'PY' || fail "info --domain: $(cat "$WORK/out")"
import json, os, sys
d = json.load(open(sys.argv[1]))
assert d["TotalDiskCapacity"] == 64000000000, d  # a 64 GB iPhone 11's
assert d["TotalDataCapacity"] + d["TotalSystemCapacity"] == d["TotalDiskCapacity"], d
assert d["AmountDataAvailable"] <= d["TotalDataCapacity"], d
assert all(isinstance(v, int) for v in d.values()), d
PY
expect_exit 1 L_info --domain com.apple.disk_usage TotalDataCapacity NoSuchKey
grep -Eq '^TotalDataCapacity: [0-9]+$' "$WORK/out" && grep -q '^NoSuchKey: (no value)$' "$WORK/out" ||
  fail "info --domain with keys: $(cat "$WORK/out")"
expect_line "$WORK/err" "lumafex info: the device has no value for NoSuchKey in com.apple.disk_usage"
# A known domain by its last part.
expect_exit 0 L_info --domain battery BatteryIsCharging
grep -Eq '^BatteryIsCharging: (true|false)$' "$WORK/out" || fail "info --domain battery: $(cat "$WORK/out")"
expect_exit 1 L_info --domain no.such.domain
expect_text "$WORK/err" "lumafex info: the device gave no values of no.such.domain: "

# The library's own lines stay out of the tool's output, also with -v
# (they go to standard error then).
expect_exit 0 "$LUMAFEX" -v -w 30 info --json ProductType
json_get "$WORK/out" 'd' >/dev/null
expect_text "$WORK/err" "Wait for iphone"

# Choosing a device: by UDID, and a UDID nobody has.
expect_exit 0 "$LUMAFEX" -u "$UDID" -w 30 info UniqueDeviceID
expect_text "$WORK/out" "$UDID"
# -n prefers Wi-Fi but takes a USB attachment when there is no other.
expect_exit 0 "$LUMAFEX" -n -w 30 info UniqueDeviceID
expect_text "$WORK/out" "$UDID"
# A UDID nobody has is not waited for (the default wait is 5 s) unless -w
# asks, and the message names the devices that are attached.
started=$(date +%s%N)
expect_exit 1 "$LUMAFEX" -u 1111111111111111111111111111111111111111 info
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
[ "$elapsed_ms" -lt 5000 ] || fail "a wrong UDID waited ${elapsed_ms} ms"
expect_text "$WORK/err" "lumafex info: no device with UDID 1111111111111111111111111111111111111111 is attached; attached: $UDID (USB)"
expect_exit 1 "$LUMAFEX" -u 1111111111111111111111111111111111111111 -w 1.5 info
expect_text "$WORK/err" "; attached: $UDID (USB)"

# watch: one line per event (with --json, one object per line), until an
# interrupt, which ends it as interrupted programs end.
"$LUMAFEX" -w 30 watch >"$WORK/watch.out" 2>"$WORK/watch.err" &
watch_pid=$!
"$LUMAFEX" -w 30 watch --json >"$WORK/watch.json" 2>"$WORK/watch-json.err" &
json_pid=$!
for i in $(seq 600); do
  grep -q EVENT_DEVICE_CONNECT "$WORK/watch.out" && grep -q EVENT_DEVICE_CONNECT "$WORK/watch.json" && break
  sleep 0.05
done
vdevice_command detach
for i in $(seq 600); do
  grep -q EVENT_DEVICE_DISCONNECT "$WORK/watch.out" && grep -q EVENT_DEVICE_DISCONNECT "$WORK/watch.json" && break
  sleep 0.05
done
kill -INT "$watch_pid" "$json_pid"
for pid in "$watch_pid" "$json_pid"; do
  watch_status=0
  wait "$pid" || watch_status=$?
  [ "$watch_status" = 130 ] || fail "watch ended with $watch_status"
done
grep -E "^[0-9-]+ [0-9:.]+ +EVENT_DEVICE_CONNECT +$UDID +USB$" "$WORK/watch.out" >/dev/null ||
  fail "watch: no attach line: $(cat "$WORK/watch.out")"
grep -E "^[0-9-]+ [0-9:.]+ +EVENT_DEVICE_DISCONNECT +$UDID +USB$" "$WORK/watch.out" >/dev/null ||
  fail "watch: no detach line: $(cat "$WORK/watch.out")"
python3 - "$WORK/watch.json" "$UDID" <<'PY' || fail "watch --json: $(cat "$WORK/watch.json")"
import json, re, sys
events = [json.loads(line) for line in open(sys.argv[1])]
assert [e["event"] for e in events] == ["EVENT_DEVICE_CONNECT", "EVENT_DEVICE_DISCONNECT"], events
for e in events:
    assert (e["udid"], e["connection"], e["mode"], e["product_type"]) == (sys.argv[2], "USB", "normal", None), e
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", e["time"]), e
PY

# With the device detached, commands say so after their wait.
expect_exit 1 "$LUMAFEX" -w 0.5 info
expect_text "$WORK/err" "no device attached over USB"
vdevice_command attach

# recovery enter: the device goes away.
expect_exit 0 "$LUMAFEX" -w 30 recovery enter
expect_text "$WORK/out" "recovery mode"
expect_exit 0 "$LUMAFEX" -w 0.5 list --json
[ "$(json_get "$WORK/out" 'd')" = "[]" ] || fail "still listed after recovery enter"

# connect explains each bring-up result. It brings the device up as often
# as pairing takes: on an unpaired device the first bring-up puts the trust
# alert up, and one the user answers "Trust" at once (the default) pairs on
# the second and opens a session on the third. The library gives the same
# -1 for an alert still up, "Don't Trust" and a pairing refused over Wi-Fi,
# and the one text says what to do in each case.
# vdevice options | exit code | the output or message holds
connect_cases=(
  "|0|paired and ready: a session is open (USB)"
  "--unpaired|0|paired with this computer now; paired and ready: a session is open (USB)"
  "--unpaired --trust-dialog 0|0|paired with this computer now; paired and ready"
  "--unpaired --trust-dialog 2|0|paired with this computer now; paired and ready"
  "--unpaired --trust-denied|1|the user chose \"Don't Trust\" on the device; run lumafex connect again to ask anew"
  "--unpaired --wifi|1|IOSConnect returned -1: the device is not paired with this computer yet (pairing was asked for: answer \"Trust\" on the device and connect again; after \"Don't Trust\" it asks anew; over Wi-Fi a device never pairs, so connect it with USB once)"
  "--locked|0|paired and ready: a session is open (USB)"
  "--locked --locked-refuses-afc|1|IOSConnect returned -3: a session is open, but the device's screen is locked: unlock it to reach its files"
  "--unpaired --locked|1|IOSConnect returned -2: the device is locked with a passcode and refused to pair"
  "--locked-since-boot|1|IOSConnect returned -3: a session is open, but the device has not been unlocked since it restarted: unlock it once with its passcode (its pairing with this computer is fine)"
)
for case in "${connect_cases[@]}"; do
  IFS='|' read -r options code wanted <<<"$case"
  # shellcheck disable=SC2086
  ! needs_own_usbmuxd $options || continue
  # shellcheck disable=SC2086
  start_vdevice "$WORK/root" $options
  # A Wi-Fi device is used with -n only.
  reach=(-w 30)
  [[ $options != *--wifi* ]] || reach+=(-n)
  if [ "$code" = 1 ]; then
    # The file service refused: the tool says what would help.
    expect_exit 1 "$LUMAFEX" "${reach[@]}" du /
    expect_text "$WORK/err" "unlock"
  fi
  expect_exit "$code" "$LUMAFEX" "${reach[@]}" connect
  if [ "$code" = 0 ]; then
    expect_text "$WORK/out" "$wanted"
  else
    expect_text "$WORK/err" "lumafex connect: $wanted"
  fi
done
# A phone that has forgotten this computer (erased, or its privacy
# settings reset) is paired again by connect, through its trust alert.
start_vdevice "$WORK/root"
expect_exit 0 "$LUMAFEX" -w 30 connect
vdevice_command forget
expect_exit 0 "$LUMAFEX" -w 30 connect
expect_text "$WORK/out" "paired with this computer now; paired and ready"
# The library's lines that tell a restarted device apart still reach -v,
# and once the device is unlocked it is ready.
start_vdevice "$WORK/root" --locked-since-boot
expect_exit 1 "$LUMAFEX" -v -w 30 connect
expect_text "$WORK/err" "[RET] AMDPasswordProtectdError:-402653158"
vdevice_command unlock
expect_exit 0 "$LUMAFEX" -w 30 connect
expect_text "$WORK/out" "paired and ready"
# Each lock state in its own words wherever a command meets it, and never
# advice to pair again: before the first unlock since a restart, and a
# locked screen on a phone that keeps its files then. The pairing itself
# is fine in both, and the values say the phone is locked.
lock_cases=(
  "--locked-since-boot|the device has not been unlocked since it restarted: unlock it once with its passcode (its pairing with this computer is fine)"
  "--locked --locked-refuses-afc|the device's screen is locked: unlock it to reach its files"
)
for case in "${lock_cases[@]}"; do
  IFS='|' read -r options words <<<"$case"
  # shellcheck disable=SC2086
  start_vdevice "$WORK/root" $options
  expect_exit 1 "$LUMAFEX" -w 30 ls /
  expect_line "$WORK/err" "lumafex ls: AFCCreateManager gave no connection, status -402653158 (0xe800001a): the device is locked with a passcode; $words"
  expect_exit 1 "$LUMAFEX" -w 30 crash
  expect_text "$WORK/err" "$words"
  # Telling the two apart starts the file service with this computer's
  # escrow bag; a service it started is connected to, so that the phone
  # is not left waiting for a client.
  waiting=$(vdevice_reply services-waiting)
  [ "$waiting" = "services-waiting 0" ] ||
    fail "with $options a started service was left unconnected: $waiting"
  expect_exit 0 "$LUMAFEX" -w 30 validate
  expect_exit 0 "$LUMAFEX" -w 30 info --json PasswordProtected
  [ "$(json_get "$WORK/out" 'd')" = "{'PasswordProtected': True}" ] ||
    fail "info --json with $options: $(cat "$WORK/out")"
done
# A passcode with the screen unlocked is no lock at all.
start_vdevice "$WORK/root" --passcode
expect_exit 0 "$LUMAFEX" -w 30 connect
expect_text "$WORK/out" "paired and ready"
expect_exit 0 "$LUMAFEX" -w 30 info --json PasswordProtected
[ "$(json_get "$WORK/out" 'd')" = "{'PasswordProtected': False}" ] ||
  fail "info --json with a passcode: $(cat "$WORK/out")"
# Without a pair record, the file service cannot be had; the hint says how
# to pair.
if ! needs_own_usbmuxd --unpaired; then
  start_vdevice "$WORK/root" --unpaired
  expect_exit 1 "$LUMAFEX" -w 30 du /
  expect_text "$WORK/err" "lockdown: the session is not active; run lumafex connect, then unlock the device and answer \"Trust\" on it"
fi
# A device that gives no values: info says why, in JSON too.
not_paired="this computer is not paired with the device, and reading its values does not ask it to pair: lumafex pair (or connect) does"
start_vdevice "$WORK/root" --unpaired --locked
expect_exit 1 "$LUMAFEX" -w 30 info NoSuchKey
expect_line "$WORK/err" "lumafex info: the device gave no values: $not_paired"
expect_exit 1 "$LUMAFEX" -w 30 info --json NoSuchKey
[ "$(json_get "$WORK/out" 'd')" = "{'error': 'the device gave no values: $not_paired'}" ] ||
  fail "info --json failing: $(cat "$WORK/out")"

# An unpaired device tells only a few values before it trusts this
# computer: the rest are shown missing, with why, and info fails. Reading
# never pairs (the user would trust at once here): list and info leave
# the device unpaired, without a trust alert on its screen.
if ! needs_own_usbmuxd --unpaired; then
  start_vdevice "$WORK/root" --unpaired --trust-dialog 0
  expect_exit 0 "$LUMAFEX" -w 30 list
  expect_exit 1 "$LUMAFEX" -w 30 info ProductType SerialNumber
  [ "$(cat "$WORK/out")" = $'ProductType: iPhone9,1\nSerialNumber: (no value)' ] || fail "info unpaired: $(cat "$WORK/out")"
  expect_line "$WORK/err" "lumafex info: no value for SerialNumber: the device tells them only once it is up ($not_paired)"
  expect_exit 1 "$LUMAFEX" -w 30 info --json ProductType SerialNumber
  [ "$(json_get "$WORK/out" 'd')" = "{'ProductType': 'iPhone9,1', 'SerialNumber': None, 'error': 'no value for SerialNumber: the device tells them only once it is up ($not_paired)'}" ] ||
    fail "info --json unpaired: $(cat "$WORK/out")"
  expect_exit 1 "$LUMAFEX" -w 30 info --all
  expect_text "$WORK/out" "ProductType: iPhone9,1"
  expect_text "$WORK/err" "lumafex info: only the values the device tells any computer; the others come once it is up ($not_paired)"
  expect_exit 1 "$LUMAFEX" -w 30 validate
  expect_text "$WORK/err" "holds no pair record"
fi

# Wi-Fi: used with -n only, and the message says so.
if ! needs_own_usbmuxd --wifi; then
  start_vdevice "$WORK/root" --wifi
  expect_exit 1 "$LUMAFEX" -w 2 info
  expect_text "$WORK/err" "add -n"
  expect_exit 0 "$LUMAFEX" -n -w 30 connect
  expect_text "$WORK/out" "(Wi-Fi)"
  expect_exit 0 "$LUMAFEX" -w 30 list --json
  [ "$(json_get "$WORK/out" 'd[0]["connection"]')" = Wi-Fi ] || fail "list: not Wi-Fi"
fi

# Two devices: each is reached by its own UDID.
start_vdevice "$WORK/root" --udid "$UDID" --devices 2
expect_exit 0 "$LUMAFEX" -w 30 list --json
[ "$(json_get "$WORK/out" 'sorted(x["udid"] for x in d)')" = "['$UDID-1', '$UDID-2']" ] ||
  fail "two devices: $(cat "$WORK/out")"
expect_exit 0 "$LUMAFEX" -u "$UDID-2" -w 30 info --json UniqueDeviceID
[ "$(json_get "$WORK/out" 'd["UniqueDeviceID"]')" = "$UDID-2" ] || fail "-u picked another device"
# -u takes a UDID in any case, and the ECID list shows (in hexadecimal
# with or without 0x, or in decimal), in every command.
expect_exit 0 "$LUMAFEX" -w 30 list --json
ecid=$(json_get "$WORK/out" "[x['ecid'] for x in d if x['udid'] == '$UDID-2'][0]")
ecid_decimal=$(python3 -c "print(int('$ecid', 16))")
for name in "${UDID^^}-2" "$ecid" "${ecid#0x}" "$ecid_decimal"; do
  expect_exit 0 "$LUMAFEX" -u "$name" -w 30 info --json UniqueDeviceID
  [ "$(json_get "$WORK/out" 'd["UniqueDeviceID"]')" = "$UDID-2" ] || fail "-u $name picked another device"
  expect_exit 0 "$LUMAFEX" -u "$name" -w 30 ls /
done
expect_exit 1 "$LUMAFEX" -u 0x1234 -w 30 info
expect_text "$WORK/err" "lumafex info: no device with ECID 0x1234 is attached; attached: $UDID-1 (USB), $UDID-2 (USB)"
# A device out of normal mode has no UDID: recovery exit says what names it.
expect_exit 1 "$LUMAFEX" -u "$UDID-2" -w 0.5 recovery exit
expect_text "$WORK/err" "lumafex recovery exit: no device with UDID $UDID-2 is attached in recovery mode: a device in recovery mode is known by its ECID (lumafex list shows it), not by its UDID"
# Without -u no device is taken: the command names them and fails, before
# it touches either.
for command in "info" "rm /x" "ls"; do
  # shellcheck disable=SC2086
  expect_exit 1 "$LUMAFEX" -w 30 $command
  [ "$(cat "$WORK/err")" = "lumafex ${command%% *}: 2 devices are attached: $UDID-1, $UDID-2; choose one with -u (a UDID, or an ECID for a device in recovery or DFU mode)" ] ||
    fail "$command with two devices: $(cat "$WORK/err")"
done
expect_exit 0 "$LUMAFEX" -w 30 list --json
[ "$(json_get "$WORK/out" '[x["ecid"].startswith("0x") for x in d]')" = "[True, True]" ] ||
  fail "list --json ECIDs: $(cat "$WORK/out")"
echo "device commands: ok"

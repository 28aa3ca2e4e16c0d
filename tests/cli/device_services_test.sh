#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# name, battery, restart, shutdown, syslog and apps against the virtual
# device's services, and what they say when the device is not up.
LUMAFEX=$1
VDEVICE=$2
source "$(dirname "$0")/cli_test_lib.sh"

mkdir -p "$WORK/root"
L() { "$LUMAFEX" -w 30 "$@"; }

# until_text FILE TEXT: waits (at most 10 s) until FILE holds TEXT.
until_text() {
  for _ in $(seq 200); do
    grep -qF -- "$2" "$1" 2>/dev/null && return
    sleep 0.05
  done
  expect_text "$1" "$2"
}

cat >"$WORK/syslog" <<'LOG'
Jan  2 15:04:05 iPhone SpringBoard(FrontBoard)[58] <Notice>: board ready
Jan  2 15:04:06 iPhone kernel[0] <Notice>: wifi up
Jan  2 15:04:07 iPhone SpringBoard[58] <Error>: wifi icon missing
LOG
start_vdevice "$WORK/root" --restart-time 0.25 --verbose --syslog "$WORK/syslog" \
  --app "com.example.notes,Notes,2.1" --app "com.example.maps,Maps"

# name: shown, and set on the device for whoever asks next.
expect_exit 0 L name
expect_line "$WORK/out" "Virtual iPhone"
expect_exit 0 L name "Bench Phone ✓"
expect_line "$WORK/out" "the device is named Bench Phone ✓ now"
expect_exit 0 L info --json DeviceName
[ "$(json_get "$WORK/out" 'd["DeviceName"]')" = "Bench Phone ✓" ] ||
  fail "the name did not stay: $(cat "$WORK/out")"

# battery: the figures of the IORegistry's power source.
expect_exit 0 L battery --json
[ "$(json_get "$WORK/out" 'sorted(d)')" = "['cycle_count', 'design_capacity_mah', 'full_charge_capacity_mah', 'health_percent']" ] ||
  fail "battery --json: $(cat "$WORK/out")"
json_get "$WORK/out" 'd["health_percent"] == d["full_charge_capacity_mah"] * 100 // d["design_capacity_mah"] and d["cycle_count"] >= 0' |
  grep -qx True || fail "battery figures: $(cat "$WORK/out")"
expect_exit 0 L battery
grep -Eq '^CycleCount: [0-9]+$' "$WORK/out" && grep -Eq '^Health: [0-9]+% of the design capacity$' "$WORK/out" ||
  fail "battery: $(cat "$WORK/out")"

# apps: the user's apps by default, in order of their identifiers.
expect_exit 0 L apps --json
[ "$(json_get "$WORK/out" '[(a["identifier"], a["name"], a["version"], a["type"]) for a in d]')" = \
  "[('com.example.maps', 'Maps', '1.0', 'User'), ('com.example.notes', 'Notes', '2.1', 'User')]" ] ||
  fail "apps --json: $(cat "$WORK/out")"
expect_exit 0 L apps
[ "$(cat "$WORK/out")" = $'IDENTIFIER         NAME   VERSION\ncom.example.maps   Maps   1.0\ncom.example.notes  Notes  2.1' ] ||
  fail "apps: $(cat "$WORK/out")"
expect_exit 2 L apps --type Games

# syslog: live, filtered by process and by text, until Ctrl-C, which ends
# it as an interrupt does and leaves whole lines only.
"$LUMAFEX" -w 30 syslog --process SpringBoard --match wifi >"$WORK/log" 2>"$WORK/log.err" &
filtered=$!
"$LUMAFEX" -w 30 syslog >"$WORK/all" 2>"$WORK/all.err" &
whole=$!
until_text "$WORK/all" "wifi icon missing"
until_text "$WORK/log" "wifi icon missing"
kill -INT "$filtered" "$whole"
status=0
wait "$filtered" || status=$?
[ "$status" -eq 130 ] || fail "syslog after Ctrl-C: exit $status"
status=0
wait "$whole" || status=$?
[ "$status" -eq 130 ] || fail "syslog after Ctrl-C: exit $status"
expect_line "$WORK/log" "Jan  2 15:04:07 iPhone SpringBoard[58] <Error>: wifi icon missing"
[ ! -s "$WORK/log.err" ] || fail "syslog said: $(cat "$WORK/log.err")"
head -n 3 "$WORK/all" | cmp - "$WORK/syslog" || fail "syslog: $(cat "$WORK/all")"
# The log of a device that goes away ends, and says so.
"$LUMAFEX" -w 30 syslog >"$WORK/all" 2>"$WORK/all.err" &
whole=$!
until_text "$WORK/all" "wifi icon missing"
vdevice_command detach
status=0
wait "$whole" || status=$?
[ "$status" -eq 1 ] || fail "syslog of a detached device: exit $status"
expect_line "$WORK/all.err" "lumafex syslog: the device's log ended (the device closed it, restarted or was unplugged)"
vdevice_command attach

# restart: the device goes and comes back; shutdown: it goes. (Not
# through a real daemon for now: a phone that leaves and comes back at once
# can leave a transfer unfinished on the USB testbed, which the daemon then
# waits for.)
if ! through_daemon; then
  expect_exit 0 L restart
  expect_line "$WORK/out" "the device is restarting (it detaches now)"
  until_text "$WORK/vd.err" ": restarting"
  expect_exit 0 L name
  expect_exit 0 L shutdown
  expect_line "$WORK/out" "the device is shutting down (it detaches now)"
  until_text "$WORK/vd.err" ": shutting down"
  expect_exit 1 "$LUMAFEX" -w 0.5 name
  expect_text "$WORK/err" "no device attached"
fi

# Not paired, or not unlocked since it restarted: each says why, and
# nothing asks an unpaired device to pair.
if ! needs_own_usbmuxd --unpaired; then
  start_vdevice "$WORK/root" --unpaired --trust-dialog 0
  for command in "name New" battery apps syslog restart; do
    # shellcheck disable=SC2086
    expect_exit 1 L $command
    expect_text "$WORK/err" "this computer is not paired with the device (lumafex pair, or connect, asks it to trust this computer)"
  done
  expect_exit 1 L validate
  expect_text "$WORK/err" "holds no pair record"
fi
start_vdevice "$WORK/root" --locked-since-boot
expect_exit 1 L battery
expect_line "$WORK/err" "lumafex battery: cannot read the battery's figures: the device has not been unlocked since it restarted: unlock it once with its passcode (its pairing with this computer is fine)"
echo "device services: ok"

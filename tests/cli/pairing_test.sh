#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# pair, unpair, validate and pairs against the virtual device: each step on
# request, the trust alert after an unpairing, and a device that has
# forgotten this computer.
LUMAFEX=$1
VDEVICE=$2
source "$(dirname "$0")/cli_test_lib.sh"

mkdir -p "$WORK/root"
UDID=0123456789abcdef0123456789abcdef01234567
L() { "$LUMAFEX" -w 30 "$@"; }

# The trust alert answers five pairing requests "pending" before the
# user trusts this computer: connect's bring-ups ask at most four times,
# however slow the machine, and pair's second request finds the answer.
start_vdevice "$WORK/root" --udid "$UDID" --trust-dialog 5

expect_exit 0 L validate
[ "$(cat "$WORK/out")" = "the pairing with $UDID is valid: a session starts" ] ||
  fail "validate: $(cat "$WORK/out")"
expect_exit 0 L pairs --json
[ "$(json_get "$WORK/out" '[(x["udid"], x["attached"], x["paired"], x["host_id"] is not None) for x in d]')" = \
  "[('$UDID', 'USB', True, True)]" ] || fail "pairs --json: $(cat "$WORK/out")"

# unpair: both sides forget; then connect shows the trust alert (the
# pairing is asked for again), and validate finds no record.
expect_exit 0 L unpair
[ "$(cat "$WORK/out")" = "$UDID forgot this computer, and this computer's pair record for it is removed" ] ||
  fail "unpair: $(cat "$WORK/out")"
expect_exit 0 L pairs
grep -Eq "^$UDID +USB +none$" "$WORK/out" || fail "pairs after unpair: $(cat "$WORK/out")"
expect_exit 1 L validate
expect_text "$WORK/err" "lumafex validate: this computer holds no pair record for $UDID (lumafex pair makes one)"
# A second unpair has nothing to undo.
expect_exit 0 L unpair --json
[ "$(json_get "$WORK/out" 'd["device_forgot"], d["record_removed"]')" = "(False, False)" ] ||
  fail "unpair of an unpaired device: $(cat "$WORK/out")"
# connect puts the trust alert up and waits for the answer, as pair does.
expect_exit 0 L connect
expect_line "$WORK/err" "lumafex connect: answer \"Trust\" on the device (and enter its passcode); waiting up to 60 s, Ctrl-C stops"
expect_text "$WORK/out" "paired with this computer now; paired and ready"
expect_exit 0 L unpair

# pair waits while the alert is up, saying so once, and pairs once the
# user answers.
expect_exit 0 L pair
[ "$(cat "$WORK/out")" = "paired with $UDID" ] || fail "pair: $(cat "$WORK/out")"
[ "$(grep -c 'answer "Trust" on the device' "$WORK/err")" -le 1 ] || fail "pair repeated its notice"
expect_exit 0 L validate --json
[ "$(json_get "$WORK/out" 'd["udid"], d["has_record"], d["valid"], d["error"]')" = "('$UDID', True, True, None)" ] ||
  fail "validate --json: $(cat "$WORK/out")"
expect_exit 0 L connect
expect_text "$WORK/out" "paired and ready"

# The device forgets this computer's certificates (as after "Reset
# Location & Privacy"): its TLS handshake fails, validate says so, and
# unpair removes the useless record.
vdevice_command forget
expect_exit 1 L validate
expect_text "$WORK/err" "lumafex validate: the pairing is known, but no session starts with it: "
expect_exit 0 L unpair
expect_text "$WORK/out" "this computer's pair record for it is removed"
expect_exit 0 L pairs --json
[ "$(json_get "$WORK/out" 'd[0]["paired"]')" = False ] || fail "the record survived: $(cat "$WORK/out")"

# What pair says when the user refuses or the device is locked.
# vdevice options | the message
refusals=(
  "--unpaired --trust-denied|lumafex pair: the user chose \"Don't Trust\" on the device; run lumafex pair again to ask anew"
  "--unpaired --locked|lumafex pair: the device is locked with a passcode: unlock it and run lumafex pair again"
)
for case in "${refusals[@]}"; do
  IFS='|' read -r options wanted <<<"$case"
  # shellcheck disable=SC2086
  start_vdevice "$WORK/root" --udid "$UDID" $options
  expect_exit 1 L pair
  [ "$(tail -n 1 "$WORK/err")" = "$wanted" ] || fail "pair with $options: $(cat "$WORK/err")"
done

# pairs needs usbmuxd, not a device.
stop_vdevice
export USBMUXD_SOCKET_ADDRESS="UNIX:$WORK/nobody.sock"
expect_exit 1 "$LUMAFEX" pairs
expect_text "$WORK/err" "lumafex pairs: cannot reach the socket USBMUXD_SOCKET_ADDRESS names"
echo "pairing commands: ok"

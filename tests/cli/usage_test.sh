#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Usage errors end with exit code 2 and a message whose every line starts
# with "lumafex"; help on every subcommand ends with 0. No device is
# involved.
LUMAFEX=$1
VDEVICE=$2
source "$(dirname "$0")/cli_test_lib.sh"

# arguments | the message must mention
usage_errors=(
  "|lumafex: a command is needed: list, watch, connect, info, pair, unpair, validate, pairs, stat, du, ls, df, mv, crash, get, put, pull, push, mkdir, rm, name, battery, restart, shutdown, syslog, apps, recovery, demo (see lumafex --help)"
  "-v|lumafex: a command is needed: list,"
  "lsl /|lumafex: unknown command \"lsl\"; the commands are list, watch, connect,"
  "-u x -w 3 frob|lumafex: unknown command \"frob\""
  "mv /a|lumafex mv: DESTINATION is required"
  "list extra|lumafex list: unexpected argument extra (see lumafex list --help)"
  "--no-such-option list|lumafex list: unknown option --no-such-option"
  "get /only-one|lumafex get: LOCAL-PATH is required"
  "put|LOCAL-PATH"
  "pull /a|LOCAL-DIR"
  "push a|DEVICE-DIR"
  "stat|PATH"
  "du|PATH"
  "mkdir|PATH"
  "rm|PATH"
  "recovery|lumafex recovery: an action is needed: enter, exit"
  "recovery sideways|lumafex recovery: unknown action \"sideways\"; the actions are enter, exit"
  "-w -1 list|lumafex list: --wait: \"-1\" is not a number of seconds from 0 to 3600"
  "-w soon list|--wait: \"soon\" is not a number of seconds from 0 to 3600"
  "-w 3601 list|--wait: \"3601\" is not a number of seconds from 0 to 3600"
  "list -w|lumafex list: --wait needs a value"
  "-u|lumafex: a command is needed"
  "-u '' list|lumafex: -u needs a UDID; an empty one names no device"
  "du --local|PATH"
  "demo --reply-delay-ms x|--reply-delay-ms: \"x\" is not a whole number of milliseconds from 0 to 10000"
  "demo --reply-delay-ms 2.5|is not a whole number"
  "demo --fault drop-after-bytes=5|the demo takes only reply-delay-ms=MS, not \"drop-after-bytes=5\""
  "demo --fault reply-delay-ms=x|\"reply-delay-ms=x\": MS is not a whole number of milliseconds from 0 to 10000"
  "demo --fault reply-delay-ms=5 --reply-delay-ms 5|excludes"
  "info --all --domain com.apple.disk_usage|excludes"
  "crash rm|lumafex crash rm: PATTERN is required"
)
for case in "${usage_errors[@]}"; do
  IFS='|' read -r arguments wanted <<<"$case"
  eval "set -- $arguments"
  expect_exit 2 "$LUMAFEX" "$@"
  [ -s "$WORK/err" ] || fail "no message for: $arguments"
  [ -z "$wanted" ] || expect_text "$WORK/err" "$wanted"
  if grep -qv '^lumafex' "$WORK/err"; then
    fail "a line of the message does not start with lumafex: $(cat "$WORK/err")"
  fi
  [ ! -s "$WORK/out" ] || fail "usage error wrote to standard output: $arguments"
done

for command in "" list watch connect info pair unpair validate pairs stat du \
  df mv crash get put pull push mkdir rm name battery restart shutdown syslog \
  apps recovery "recovery enter" "recovery exit" "crash pull" "crash ls" \
  "crash rm" demo; do
  # shellcheck disable=SC2086
  expect_exit 0 "$LUMAFEX" $command -h
  expect_text "$WORK/out" "Usage: lumafex"
  # shellcheck disable=SC2086
  expect_exit 0 "$LUMAFEX" $command --help
done
# ls takes -h for its sizes, as ls does; its help is --help.
expect_exit 0 "$LUMAFEX" ls --help
expect_text "$WORK/out" "Usage: lumafex ls"
expect_text "$WORK/out" "-h,--human-readable"

for flag in --version -V; do
  expect_exit 0 "$LUMAFEX" $flag
  [ "$(cat "$WORK/out")" = "lumafex 1.0.0" ] || fail "$flag: $(cat "$WORK/out")"
done
echo "usage errors and help: ok"

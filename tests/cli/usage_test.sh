#!/usr/bin/env bash
# Usage errors end with exit code 2 and a message; help on every subcommand
# ends with 0. No device is involved.
LUMAFEX=$1
VDEVICE=$2
source "$(dirname "$0")/cli_test_lib.sh"

# arguments | the message must mention
usage_errors=(
  "|A subcommand is required"
  "bogus|"
  "list extra|extra"
  "--no-such-option list|--no-such-option"
  "get /only-one|LOCAL-PATH"
  "put|LOCAL-PATH"
  "pull /a|LOCAL-DIR"
  "push a|DEVICE-DIR"
  "stat|PATH"
  "du|PATH"
  "mkdir|PATH"
  "rm|PATH"
  "recovery|"
  "recovery sideways|"
  "-w -1 list|--wait"
  "-w soon list|--wait"
  "-u|--udid"
  "du --local|PATH"
  "demo --reply-delay-ms x|--reply-delay-ms"
  "-u 1234 recovery exit|-u does not apply"
)
for case in "${usage_errors[@]}"; do
  IFS='|' read -r arguments wanted <<<"$case"
  # shellcheck disable=SC2086
  expect_exit 2 "$LUMAFEX" $arguments
  [ -s "$WORK/err" ] || fail "no message for: $arguments"
  [ -z "$wanted" ] || expect_text "$WORK/err" "$wanted"
  [ ! -s "$WORK/out" ] || fail "usage error wrote to standard output: $arguments"
done

for command in "" list watch connect info stat du crash get put pull push \
  mkdir rm recovery "recovery enter" "recovery exit" demo; do
  # shellcheck disable=SC2086
  expect_exit 0 "$LUMAFEX" $command -h
  expect_text "$WORK/out" "Usage: lumafex"
  # shellcheck disable=SC2086
  expect_exit 0 "$LUMAFEX" $command --help
done
expect_exit 0 "$LUMAFEX" --version
expect_text "$WORK/out" "lumafex 1.0.0"
echo "usage errors and help: ok"

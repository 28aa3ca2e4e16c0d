#!/usr/bin/env bash
# An interrupt in the middle of a copy cancels it through the progress
# function: the tool exits with 1 and says so, and a single file's partial
# destination is gone. The virtual device answers slowly, so the copies
# are still running when the interrupt comes.
LUMAFEX=$1
VDEVICE=$2
source "$(dirname "$0")/cli_test_lib.sh"

root="$WORK/root"
mkdir -p "$root/tree" "$WORK/local"
write_file "$root/big.bin" 4000000 1
write_file "$WORK/local/big.bin" 4000000 2
for i in $(seq 40); do write_file "$root/tree/file$i.bin" 20000 "$i"; done
start_vdevice "$root" --fault reply-delay-ms=25

# has_data PATH: a file that is not empty, or a directory holding one.
has_data() {
  if [ -d "$1" ]; then
    find "$1" -type f -size +0 | grep -q .
  else
    [ -s "$1" ]
  fi
}

# interrupt_when PATH COMMAND...: starts the command, sends SIGINT once PATH
# has data, and leaves the exit code in $status.
interrupt_when() {
  local path=$1
  shift
  "$@" >"$WORK/out" 2>"$WORK/err" &
  local pid=$! i
  for i in $(seq 600); do
    has_data "$path" && break
    sleep 0.05
  done
  has_data "$path" || fail "the copy never started: $*"
  kill -INT "$pid"
  status=0
  wait "$pid" || status=$?
}

# command | the file that grows | the message holds | the file must be gone
cases=(
  "get /big.bin $WORK/local/got.bin|$WORK/local/got.bin|AFCGetFile returned -22: cancelled; the partly written local file was deleted|yes"
  "put $WORK/local/big.bin /put.bin|$root/put.bin|AFCPutFile returned -22: cancelled; the partly written device file was deleted|yes"
  "pull /tree $WORK/local/tree|$WORK/local/tree|AFCDownloadDir returned -22: cancelled; the files copied before stay|no"
)
for case in "${cases[@]}"; do
  IFS='|' read -r arguments grows wanted gone <<<"$case"
  # shellcheck disable=SC2086
  interrupt_when "$grows" "$LUMAFEX" -w 30 $arguments
  [ "$status" = 1 ] || fail "exit code $status after an interrupt: $arguments"
  expect_text "$WORK/err" "cancelled by an interrupt: $wanted"
  if [ "$gone" = yes ]; then
    [ ! -e "$grows" ] || fail "the partial destination is still there: $grows"
  fi
done
# The tree copy stopped between files: not everything arrived.
[ "$(ls "$WORK/local/tree" | wc -l)" -lt 40 ] || fail "pull was not cut short"
echo "cancelled copies: ok"

#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# lumafex demo runs the whole road to its summary, finding the virtual
# device beside the tool, and leaves nothing behind; interrupted, it cleans
# up all the same.
LUMAFEX=$1
VDEVICE=$2
source "$(dirname "$0")/cli_test_lib.sh"

# The demo's temporary files go here, so that what it leaves can be seen.
export TMPDIR="$WORK/tmp"
mkdir -p "$TMPDIR"

# no_leftovers: no files and no virtual device of a demo remain.
no_leftovers() {
  [ -z "$(ls -A "$TMPDIR")" ] || fail "the demo left files: $(ls -A "$TMPDIR")"
  # Any process whose command line names a path in there.
  if grep -lsaF -- "$TMPDIR/" /proc/[0-9]*/cmdline >/dev/null; then
    fail "the demo left its virtual device running"
  fi
}

expect_exit 0 "$LUMAFEX" demo
for step in "1. attach       EVENT_DEVICE_CONNECT" \
  "2. bring-up     IOSConnect returned 0" \
  "3. properties   DeviceName: Lumafex Demo iPhone" \
  "4. tree totals  AFCGetDirectoryInfoEx(\"/\")" \
  "5. download     AFCDownloadDir" \
  "6. upload       AFCUploadDir" \
  "7. crash check  CRASHGetDirectoryInfoEx returned -3"; do
  expect_text "$WORK/out" "$step"
done
# Into recovery mode and back, where the virtual device has its USB testbed
# (umockdev); said to be skipped where it has not.
detach_step="9. detach"
if ! grep -qF "8. recovery     skipped: the virtual device has no USB testbed" "$WORK/out"; then
  for step in "8. recovery     intorecovery returned 0" \
    "EVENT_DEVICE_DISCONNECT: the device restarts in recovery mode" \
    "9. normal mode  recovery exit, in a host started in the USB testbed's environment" \
    "the iPhone9,1 device is restarting in normal mode" \
    "EVENT_DEVICE_CONNECT: the same device is back in normal mode"; do
    expect_text "$WORK/out" "$step"
  done
  detach_step="10. detach"
fi
expect_text "$WORK/out" "$detach_step       EVENT_DEVICE_DISCONNECT: the same device detached"
[ "$(grep -c 'identical to the source, byte for byte' "$WORK/out")" = 2 ] ||
  fail "the copies were not both found identical"
# The sample: a few hundred files, a few MB, moved down and up again.
python3 - "$WORK/out" <<'PY' || fail "the totals or the summary are off"
import re, sys
text = open(sys.argv[1]).read()
size, files = re.search(r"sample tree +([\d.]+) MiB \([\d,]+ bytes\), (\d+) files", text).groups()
assert 1 <= float(size) <= 20 and 200 <= int(files) <= 1000, (size, files)
summary = re.search(r"^summary: ([\d.]+) MiB moved \(([\d.]+) MiB down, ([\d.]+) MiB up, (\d+) files\) in [\d.:]+( s)?, [\d.]+ (KiB|MiB|GiB)/s$",
                    text, re.M)
assert summary, text
moved, down, up, moved_files = summary.groups()[:4]
assert down == up == size and int(moved_files) == 2 * int(files), summary.group(0)
PY
no_leftovers

# Interrupted while copying: it ends by the signal, and everything is
# cleaned up.
# A file of its own: the first run's output must not be taken for this
# one's before the background job has opened (and emptied) it.
"$LUMAFEX" demo --reply-delay-ms 5 >"$WORK/interrupted" 2>"$WORK/err" &
demo_pid=$!
for i in $(seq 600); do
  grep -q "5. download" "$WORK/interrupted" && break
  sleep 0.05
done
expect_text "$WORK/interrupted" "5. download"
kill -INT "$demo_pid"
status=0
wait "$demo_pid" || status=$?
[ "$status" = 130 ] || fail "interrupted demo ended with $status"
expect_text "$WORK/err" "lumafex demo: interrupted; the virtual device was stopped and its files removed"
if grep -q "^summary:" "$WORK/interrupted"; then fail "an interrupted demo gave a summary"; fi
no_leftovers
echo "demo: ok"

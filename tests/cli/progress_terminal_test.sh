#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The progress bar, on a pseudo-terminal made by script(1): redrawn in place
# with carriage returns, never wider than the terminal, no escape codes,
# counting up to 100% (and a tree's files up to their total, after saying it
# measures), and followed by the summary on a line of its own. Without a
# terminal (standard error's) there is no bar at all.
LUMAFEX=$1
VDEVICE=$2
source "$(dirname "$0")/cli_test_lib.sh"
command -v script >/dev/null || fail "script(1) is needed (util-linux)"

root="$WORK/root"
mkdir -p "$root/tree" "$WORK/local"
write_file "$root/big.bin" 3000000 1
for i in $(seq 12); do write_file "$root/tree/file$i.bin" 50000 "$i"; done
# 4 MB/s on the link: a copy takes long enough to draw several frames,
# however large the library's requests are.
start_vdevice "$root" --fault reply-delay-ms=10 \
  --link-from-device-bps 4000000 --link-to-device-bps 4000000

# check_bar TYPESCRIPT COLUMNS SUMMARY BAR KIND: the bar's frames as
# described above; BAR says whether the drawn bar itself always fits in,
# KIND is "file" or "tree".
check_bar() {
  python3 - "$@" <<'PY'
import re, sys
path, columns, summary = sys.argv[1], int(sys.argv[2]), sys.argv[3]
bar = r" \[[#-]{10,30}\]"
if sys.argv[4] != "yes":
    bar = "(" + bar + ")?"  # narrow: the bar gives way once the rate shows
data = open(path, "rb").read().decode("utf-8")
# script(1) frames the session with lines of its own.
body = data.split("\n", 1)[1].rsplit("\nScript done", 1)[0]
assert "\x1b" not in body, "escape codes in the output: %r" % body
lines = body.replace("\r\n", "\n").split("\n")
tree = sys.argv[5] == "tree"
bar_line = next(l for l in lines if "\r" in l)
frames = [f for f in bar_line.split("\r") if f]
assert len(frames) >= 2, "fewer than two frames: %r" % frames
# A tree is measured before its first file; it says so, then never again.
while tree and "measuring\u2026" in frames[0]:
    assert re.search(r"^\S+  measuring\u2026 \d+ s *$", frames.pop(0)), frames
last = -1
for frame in frames:
    assert len(frame.encode()) <= columns - 1, "frame wider than the terminal: %r" % frame
    assert re.search(r"^\S.* +\d+%" + bar + r"  [\d.]+ (B|KiB|MiB) / [\d.]+ (B|KiB|MiB)", frame), \
        "not a bar: %r" % frame
    if tree:
        assert re.search(r"(B|KiB|MiB)  \d+/12 files", frame), "no count of the files: %r" % frame
    else:
        assert "files" not in frame, "a file copy counts files: %r" % frame
    percent = int(re.search(r"(\d+)%", frame).group(1))
    assert percent >= last, "the percentage went back: %r" % frames
    last = percent
assert last == 100, "the bar ended at %d%%" % last
if tree:
    assert "12/12 files" in frames[-1], frames[-1]
after = lines[lines.index(bar_line) + 1]
assert after.startswith(summary), "no summary after the bar: %r" % after
PY
}

# command | columns | the summary line starts with | a bar always drawn | kind
cases=(
  "get /big.bin $WORK/local/big.bin|80|/big.bin -> $WORK/local/big.bin: 2.9 MiB|yes|file"
  "pull /tree $WORK/local/tree|100|/tree -> $WORK/local/tree: 12 files|yes|tree"
  "push $WORK/local/tree /pushed|100|$WORK/local/tree -> /pushed: 12 files|yes|tree"
  "get /big.bin $WORK/local/narrow.bin|52|/big.bin -> $WORK/local/narrow.bin|no|file"
)
for case in "${cases[@]}"; do
  IFS='|' read -r arguments columns summary bar kind <<<"$case"
  rm -f "$WORK/typescript"
  script -q -e -c "stty cols $columns rows 24; '$LUMAFEX' -w 30 $arguments" \
    "$WORK/typescript" </dev/null >/dev/null ||
    fail "under a terminal: $arguments"
  check_bar "$WORK/typescript" "$columns" "$summary" "$bar" "$kind" || fail "the bar of: $arguments"
done

# The bar is drawn on standard error: with the output in a file (JSON
# here), the terminal still shows it, and the file holds the JSON alone.
rm -f "$WORK/typescript"
script -q -e -c "stty cols 100 rows 24; '$LUMAFEX' -w 30 pull --json /tree $WORK/local/json-tree >$WORK/pull.json" \
  "$WORK/typescript" </dev/null >/dev/null || fail "pull --json under a terminal"
grep -qF "12/12 files" "$WORK/typescript" || fail "no bar beside --json: $(cat "$WORK/typescript")"
[ "$(json_get "$WORK/pull.json" 'd["files"]')" = 12 ] || fail "pull --json output: $(cat "$WORK/pull.json")"

# Ctrl-C during a tree copy: its notice is a line of its own, not glued to
# the bar, and the bar goes on below it until the copy stops.
start_vdevice "$root" --fault reply-delay-ms=100
rm -f "$WORK/typescript" "$WORK/pid"
script -q -f -c "stty cols 100 rows 24; '$LUMAFEX' -w 30 pull /tree $WORK/local/stopped & echo \$! >$WORK/pid; wait" \
  "$WORK/typescript" </dev/null >/dev/null &
terminal=$!
for _ in $(seq 200); do
  grep -qE "[^0-9]1/12 files" "$WORK/typescript" 2>/dev/null && [ -s "$WORK/pid" ] && break
  sleep 0.05
done
kill -INT "$(cat "$WORK/pid")"
wait "$terminal" || true
python3 - "$WORK/typescript" <<'PY' || fail "the Ctrl-C notice and the bar: $(cat -A "$WORK/typescript")"
import sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read().replace("\r\n", "\n")
lines = [line for line in text.split("\n") if "press Ctrl-C again" in line]
assert len(lines) == 1, lines
before = lines[0][:lines[0].index("lumafex: ")]
assert before.split("\r")[-1].strip() == "", "glued to the bar: %r" % lines[0]
PY

# Not a terminal: the summary alone.
expect_exit 0 "$LUMAFEX" -w 30 get /big.bin "$WORK/local/plain.bin"
if grep -q $'\r' "$WORK/out"; then fail "a bar without a terminal"; fi
[ "$(wc -l <"$WORK/out")" = 1 ] || fail "more than the summary: $(cat "$WORK/out")"
echo "progress bar: ok"

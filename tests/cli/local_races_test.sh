#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# A local attacker who may rename and remove entries in the destination's
# directory swaps names at the worst moment, made to come every time: the
# tool is stopped at one system call (stop_at_call) while the swap is made.
# Nothing may be written outside the destination.
LUMAFEX=$1
VDEVICE=$2
STOP_AT_CALL=$3
source "$(dirname "$0")/cli_test_lib.sh"

# A process that may not trace its child cannot run these.
"$STOP_AT_CALL" after openat,open /etc/hostname 1 true -- cat /etc/hostname \
  >/dev/null 2>&1 || { [ $? -eq 77 ] && exit 77; }

root="$WORK/root"
shared="$WORK/shared"   # the destination's directory, open to the attacker
outside="$WORK/outside" # what the attacker points the copy at
mkdir -p "$root/tree/sub" "$shared" "$outside"
echo "device file" >"$root/f.txt"
echo "device tree" >"$root/tree/sub/x.txt"
echo precious >"$outside/victim"
start_vdevice "$root"
L() { "$LUMAFEX" -w 30 "$@"; }

# expect_outside_untouched: the victim is as it was and nothing else is
# there.
expect_outside_untouched() {
  [ "$(cat "$outside/victim")" = precious ] ||
    fail "the file outside was written: $(cat "$outside/victim")"
  [ "$(ls -A "$outside")" = victim ] ||
    fail "written outside the destination: $(ls -A "$outside")"
}

# get: once its temporary file is made, the name is given to a link to the
# victim. The copy must not reach the victim, and must not be renamed
# into place.
swap_file="for t in '$shared'/.f.txt.lumafex-*; do
  mv \"\$t\" '$WORK/moved-file' && ln -s '$outside/victim' \"\$t\"; done"
expect_exit 1 "$STOP_AT_CALL" after open,openat .f.txt.lumafex- 1 \
  "$swap_file" -- "$LUMAFEX" -w 30 get /f.txt "$shared/f.txt"
expect_text "$WORK/err" "was replaced by someone else during the copy"
expect_outside_untouched
[ ! -e "$shared/f.txt" ] || fail "get renamed what it did not make into place"
rm -f "$shared"/.f.txt.lumafex-* "$WORK/moved-file"

# pull into a new directory: once its temporary directory is made, the name
# is given to a link to the attacker's directory.
swap_directory="for t in '$shared'/.copy.lumafex-*; do
  mv \"\$t\" '$WORK/moved-directory' && ln -s '$outside' \"\$t\"; done"
expect_exit 1 "$STOP_AT_CALL" after mkdir,mkdirat .copy.lumafex- 1 \
  "$swap_directory" -- "$LUMAFEX" -w 30 pull /tree "$shared/copy"
expect_outside_untouched
[ ! -e "$shared/copy" ] || fail "pull renamed what it did not make into place"
rm -rf "$shared"/.copy.lumafex-* "$WORK/moved-directory"

# pull into an existing directory: as the merge moves x.txt into sub (the
# second rename to that name; the first is the copy's own, inside the
# temporary tree), sub is swapped for a link to the attacker's directory.
mkdir -p "$shared/tree/sub"
swap_folder="mv '$shared/tree/sub' '$shared/tree/sub.real' &&
  ln -s '$outside' '$shared/tree/sub'"
expect_exit 0 "$STOP_AT_CALL" before rename,renameat,renameat2 x.txt 2 \
  "$swap_folder" -- "$LUMAFEX" -w 30 pull /tree "$shared"
expect_outside_untouched
[ "$(cat "$shared/tree/sub.real/x.txt")" = "device tree" ] ||
  fail "the merge did not go into the directory it had looked at"
[ -z "$(find "$shared" -name '*.lumafex-*')" ] ||
  fail "a temporary entry was left: $(find "$shared" -name '*.lumafex-*')"

echo "local races: ok"

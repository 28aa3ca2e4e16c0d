#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Downloads keep the device's modification times; where the local file
# system will not set one (a preloaded futimens that always fails), the
# copy stands and the tool names what kept another time.
LUMAFEX=$1
VDEVICE=$2
REFUSING_TIMES=$3
source "$(dirname "$0")/cli_test_lib.sh"

root="$WORK/root"
local_dir="$WORK/local"
mkdir -p "$root/DCIM/100APPLE" "$local_dir"
write_file "$root/DCIM/100APPLE/IMG_0001.JPG" 1000 1
write_file "$root/DCIM/100APPLE/IMG_0002.JPG" 2000 2
start_vdevice "$root"
L() {
  env LD_PRELOAD="$REFUSING_TIMES" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    "$LUMAFEX" -w 30 "$@"
}
# Through a real daemon this computer pairs with the phone first, as a
# user's first connect does.
expect_exit 0 "$LUMAFEX" -w 30 connect
not_kept="could not keep the device's modification time (Operation not permitted)"

# command | what stderr names (the tree: two files and two folders)
cases=(
  "get /DCIM/100APPLE/IMG_0001.JPG $local_dir/one.jpg|lumafex get: the local copy of /DCIM/100APPLE/IMG_0001.JPG $not_kept"
  "pull /DCIM $local_dir/DCIM|lumafex pull: the local copies of 4 entries could not keep the device's modification time (the first, "
  "pull --sync /DCIM $local_dir/synced|lumafex pull: the local copies of 2 entries could not keep the device's modification time (the first, "
)
for case in "${cases[@]}"; do
  IFS='|' read -r arguments words <<<"$case"
  # shellcheck disable=SC2086 # the table holds whole argument lists
  expect_exit 0 L -q $arguments
  expect_text "$WORK/err" "$words"
done
cmp "$root/DCIM/100APPLE/IMG_0001.JPG" "$local_dir/one.jpg" || fail "get did not copy"
diff -r "$root/DCIM" "$local_dir/DCIM" || fail "pull did not copy"
diff -r "$root/DCIM" "$local_dir/synced" || fail "pull --sync did not copy"
# Where times are set, nothing is said.
expect_exit 0 "$LUMAFEX" -w 30 -q pull /DCIM "$local_dir/DCIM-timed"
[ ! -s "$WORK/err" ] || fail "pull with times kept said: $(cat "$WORK/err")"
echo "local times: ok"

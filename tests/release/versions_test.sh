#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The release's version is set once, in project() of the top CMakeLists.txt
# (VERSION below); every other place that states it agrees: `lumafex -V`,
# the first entry of NEWS and of debian/changelog (of the same day), and
# the manual pages.
#
#   versions_test.sh SOURCE VERSION LUMAFEX
set -euo pipefail
source_dir=$1
version=$2
lumafex=$3

status=0
fail() {
  echo "$*" >&2
  status=1
}

said=$("$lumafex" -V)
[ "$said" = "lumafex $version" ] || fail "lumafex -V says '$said', not 'lumafex $version'"

changelog_line=$(head -n 1 "$source_dir/debian/changelog")
[[ $changelog_line =~ ^lumafex\ \(([^\)]+)\)\  ]] ||
  fail "debian/changelog begins '$changelog_line'"
changelog_version=${BASH_REMATCH[1]:-}
[ "$changelog_version" = "$version" ] ||
  fail "debian/changelog's last entry is $changelog_version, not $version"
changelog_date=$(sed -n 's/^ -- .*>  //p' "$source_dir/debian/changelog" | head -n 1)

news_line=$(head -n 1 "$source_dir/NEWS")
[[ $news_line =~ ^Lumafex\ ([^ ]+)\ \(([0-9-]+)\)$ ]] ||
  fail "NEWS begins '$news_line', not 'Lumafex VERSION (YYYY-MM-DD)'"
[ "${BASH_REMATCH[1]:-}" = "$version" ] ||
  fail "NEWS's first entry is ${BASH_REMATCH[1]:-none}, not $version"
news_day=${BASH_REMATCH[2]:-}
[ "$(date -u -d "$changelog_date" +%F 2>/dev/null)" = "$news_day" ] ||
  fail "NEWS dates $version $news_day, debian/changelog '$changelog_date'"

pages=$(cd "$source_dir" && find . -name '*.1' -not -path './build*' -not -path './obj-*' |
  sed 's|^\./||' | sort)
[ -n "$pages" ] || fail "no manual page found in $source_dir"
for page in $pages; do
  program=$(basename "$page" .1)
  grep -q "^\.TH .* \"$program $version\"" "$source_dir/$page" ||
    fail "$page: its .TH line does not name $program $version: $(grep '^\.TH' "$source_dir/$page")"
done

[ $status -eq 0 ] && echo "version $version everywhere"
exit $status

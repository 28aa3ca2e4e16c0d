#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Compares the dynamic symbols a shared library defines with the expected
# list (one demangled name a line; '#' comments and blank lines ignored).
# Prints every missing and every unexpected name and fails on either.
#
#   check_exports.sh NM LIBRARY EXPECTED_LIST
set -euo pipefail
nm_tool=$1
library=$2
expected_list=$3

expected=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' \
             "$expected_list" | LC_ALL=C sort -u)
# Lines are "ADDRESS TYPE NAME"; demangled names may hold spaces.
actual=$("$nm_tool" -D --defined-only -C "$library" |
           sed -E -n 's/^[0-9A-Fa-f]+ [A-Za-z] //p' | LC_ALL=C sort -u)

missing=$(LC_ALL=C comm -23 <(printf '%s\n' "$expected") \
                            <(printf '%s\n' "$actual"))
extra=$(LC_ALL=C comm -13 <(printf '%s\n' "$expected") \
                          <(printf '%s\n' "$actual"))

if [[ -z "$actual" ]]; then
  echo "no defined dynamic symbols read from $library" >&2
  exit 1
fi
if [[ -n "$missing" || -n "$extra" ]]; then
  echo "exported symbols of $library differ from $expected_list:" >&2
  while IFS= read -r name; do
    [[ -n "$name" ]] && echo "  missing:    $name" >&2
  done <<<"$missing"
  while IFS= read -r name; do
    [[ -n "$name" ]] && echo "  unexpected: $name" >&2
  done <<<"$extra"
  exit 1
fi
echo "$(printf '%s\n' "$actual" | wc -l) exported symbols, as expected"

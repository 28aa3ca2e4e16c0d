#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Checks the shared library's identity: the file carries version 1.0.0 in
# its name, its SONAME is libLumafex.so.1, and the SONAME and linker names
# are links to that file.
#
#   check_soname.sh READELF REAL_FILE SONAME_FILE LINKER_FILE
set -euo pipefail
readelf_tool=$1
real_file=$2
soname_file=$3
linker_file=$4

status=0
fail() {
  echo "$*" >&2
  status=1
}

[[ "$(basename "$real_file")" == "libLumafex.so.1.0.0" ]] ||
  fail "library file is $(basename "$real_file"), not libLumafex.so.1.0.0"

soname=$("$readelf_tool" -d "$real_file" |
           sed -n -E 's/.*\(SONAME\).*\[(.*)\].*/\1/p')
[[ "$soname" == "libLumafex.so.1" ]] ||
  fail "SONAME is '${soname}', not libLumafex.so.1"

[[ "$(basename "$soname_file")" == "libLumafex.so.1" ]] ||
  fail "SONAME link is named $(basename "$soname_file")"
real=$(readlink -f "$real_file")
for link in "$soname_file" "$linker_file"; do
  [[ "$(readlink -f "$link")" == "$real" ]] ||
    fail "$link does not lead to $real_file"
done

[[ $status -eq 0 ]] && echo "libLumafex.so.1 -> libLumafex.so.1.0.0"
exit $status

#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Every package debian/control's Build-Depends names (test-only ones too)
# is one scripts/install-deps.sh installs, so that a machine set up by the
# script builds the Debian packages, suites included.
#
#   build_depends_test.sh SOURCE
set -euo pipefail
source_dir=$1

# The field's value, one name a line, without versions, profiles and
# alternatives' second choices; debhelper-compat is debhelper's.
wanted=$(awk '/^Build-Depends:/ { inside = 1; sub(/^Build-Depends:/, "") }
              inside && /^[^ ]/ && !/^Build-Depends:/ { inside = 0 }
              inside' "$source_dir/debian/control" |
  tr ',' '\n' | sed -e 's/|.*//' -e 's/[(<[].*//' -e 's/[[:space:]]//g' -e '/^$/d' |
  sed 's/^debhelper-compat$/debhelper/' | sort -u)
[ -n "$wanted" ] || { echo "no Build-Depends read from debian/control" >&2; exit 1; }

# The script's package list: the words of its packages=( ... ) array.
installed=$(sed -n '/^packages=(/,/^)/p' "$source_dir/scripts/install-deps.sh" |
  sed -e 's/#.*//' -e 's/packages=(//' -e 's/)//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

missing=$(comm -23 <(echo "$wanted") <(echo "$installed"))
if [ -n "$missing" ]; then
  echo "debian/control's Build-Depends names what scripts/install-deps.sh does not install:" >&2
  echo "$missing" | sed 's/^/  /' >&2
  exit 1
fi
echo "Build-Depends: all installed by scripts/install-deps.sh"

#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# What a user reads agrees with the tool: the README's minimal host is the
# example file itself; the manual pages render cleanly and have every
# command and option the tool and the virtual device have; the README's
# command table has every command; and the bash completion offers the
# commands, their options, local paths where a command takes one, device
# paths, and the attached devices' UDIDs.
LUMAFEX=$1
VDEVICE=$2
SOURCE=$3
source "$(dirname "$0")/cli_test_lib.sh"

readme="$SOURCE/README.md"
manual="$SOURCE/tools/lumafex/lumafex.1"
completion="$SOURCE/tools/lumafex/lumafex.bash-completion"

# The README's "A minimal host" code block is the example, byte for byte.
python3 - "$readme" "$SOURCE/examples/device_totals.c" <<'PY' || fail "the README's minimal host differs from examples/device_totals.c"
import sys
readme = open(sys.argv[1], encoding="utf-8").read()
section = readme.split("## A minimal host", 1)[1]
block = section.split("```c\n", 1)[1].split("```", 1)[0]
example = open(sys.argv[2], encoding="utf-8").read()
if block != example:
    import difflib
    sys.stderr.writelines(difflib.unified_diff(example.splitlines(True), block.splitlines(True), "example", "README"))
    sys.exit(1)
PY

# The commands and global options the tool itself lists.
expect_exit 0 "$LUMAFEX" --help
commands=$(sed -n '/^Subcommands:/,$p' "$WORK/out" | awk 'NR > 1 && NF {print $1}')
options=$(sed -n '/^Options:/,/^$/p' "$WORK/out" | grep -o -- '--[a-z-]*' | sort -u)
[ "$(echo "$commands" | wc -l)" -ge 15 ] || fail "no commands in --help: $(cat "$WORK/out")"

# The manual page: no warnings from groff, and every command and option.
warnings=$(groff -man -ww -z "$manual" 2>&1) || fail "groff failed on the manual page"
[ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
for command in $commands; do
  grep -Eq "^\\.BR? \"?$command[ \"]|^\\.BR? \"?$command\$" "$manual" ||
    fail "the manual page has no entry for $command"
  grep -q "^| \`$command" "$readme" || fail "the README's table has no $command"
done
for option in $options; do
  grep -qF -- "${option//-/\\-}" "$manual" || fail "the manual page does not mention $option"
done

# The virtual device's manual page: no warnings, and every option its
# --help lists.
vdevice_manual="$SOURCE/tools/vdevice/lumafex-vdevice.1"
warnings=$(groff -man -ww -z "$vdevice_manual" 2>&1) || fail "groff failed on lumafex-vdevice.1"
[ -z "$warnings" ] || fail "lumafex-vdevice.1 has warnings: $warnings"
expect_exit 0 "$VDEVICE" --help
for option in $(grep -o -- '--[a-z-]*' "$WORK/out" | sort -u); do
  grep -qF -- "${option//-/\\-}" "$vdevice_manual" ||
    fail "lumafex-vdevice.1 does not mention $option"
done

# The completion, as bash calls it.
# shellcheck disable=SC1090
source "$completion"
completions() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _lumafex
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
offered_commands=$(completions lumafex "")
[ "$offered_commands" = "$(echo "$commands" | sort | tr '\n' ' ')" ] ||
  fail "the completion's commands ($offered_commands) are not the tool's ($commands)"

mkdir -p "$WORK/files/album" "$WORK/files/another" "$WORK/files/My Album"
: >"$WORK/files/apple.txt"
: >"$WORK/files/My Notes.txt"
cd "$WORK/files"
# words so far | what must be offered
cases=(
  "lumafex pu|pull push put "
  "lumafex recovery |enter exit "
  "lumafex crash |ls pull rm "
  "lumafex mkdir -|"
  "lumafex rm --r|--recursive "
  "lumafex -w 3 get /DCIM/x a|album/ another/ apple.txt "
  "lumafex push a|album/ another/ "
  "lumafex crash pull a|album/ another/ "
  "lumafex du --local a|album/ another/ "
  "lumafex pull /DCIM al|album/ "
  "lumafex info --domain bat|battery "
  "lumafex crash ls --since 1|12h 1d 1h "
)
for case in "${cases[@]}"; do
  IFS='|' read -r words wanted <<<"$case"
  read -r -a argv <<<"$words"
  [[ $words == *" " ]] && argv+=("")
  got=$(completions "${argv[@]}")
  # Directories come back without their slash; compopt adds it in bash.
  got=$(for word in $got; do [ -d "$word" ] && echo "$word/" || echo "$word"; done | tr '\n' ' ')
  if [ -z "$wanted" ]; then
    [[ "$got" == *"-p"* ]] || fail "completing '$words': $got"
  else
    [ "$got" = "$wanted" ] || fail "completing '$words' gave '$got', not '$wanted'"
  fi
done
cd - >/dev/null

# -u offers the UDIDs of the attached devices, which it asks the tool for.
UDID=0123456789abcdef0123456789abcdef01234567
start_vdevice "$WORK/files" --udid "$UDID" --devices 2
PATH="$(dirname "$LUMAFEX"):$PATH"
got=$(completions lumafex -u "")
ecids=$("$LUMAFEX" -w 0 list --json | python3 -c 'import json, sys; print(" ".join(sorted(d["ecid"] for d in json.load(sys.stdin))))')
[ "$got" = "$(printf '%s\n' "$UDID-1" "$UDID-2" $ecids | sort | tr '\n' ' ')" ] ||
  fail "completing -u gave '$got'"
# Device paths come from the device the command line names, through ls;
# directories end in "/".
# words so far | what must be offered
device_cases=(
  "lumafex -u $UDID-1 ls |/My\\ Album/ /My\\ Notes.txt /album/ /another/ /apple.txt "
  "lumafex -u $UDID-2 rm -r /al|/album/ "
  "lumafex -u $UDID-1 get a|/album/ /another/ /apple.txt "
  "lumafex -u $UDID-1 put apple.txt /an|/another/ "
  "lumafex -u $UDID-1 du --local al|"
  "lumafex -u $UDID-1 info Product|ProductName ProductType ProductVersion ProductionSOC "
  "lumafex -u $UDID-1 ls /My|/My\\ Album/ /My\\ Notes.txt "
  "lumafex -u $UDID-1 mkdir /|/My\\ Album/ /album/ /another/ "
  "lumafex ls /an|/another/ "
)
cd "$WORK/files"
for case in "${device_cases[@]}"; do
  IFS='|' read -r words wanted <<<"$case"
  read -r -a argv <<<"$words"
  [[ $words == *" " ]] && argv+=("")
  got=$(completions "${argv[@]}")
  if [ "$words" = "lumafex -u $UDID-1 du --local al" ]; then
    # A local tree: local directories, not the device's paths.
    [ "$got" = "album " ] || fail "completing '$words' gave '$got'"
  else
    [ "$got" = "$wanted" ] || fail "completing '$words' gave '$got', not '$wanted'"
  fi
done
# A word typed with the shell's quoting is matched without it.
got=$(completions lumafex -u "$UDID-1" ls '/My\ N')
[ "$got" = '/My\ Notes.txt ' ] || fail "completing a quoted path gave '$got'"
cd - >/dev/null
echo "manual page, completion and README: ok"

# SPDX-License-Identifier: LGPL-2.1-or-later
# Sourced by the installation and package tests (after cli_test_lib.sh).
# expect_hardened FILE...: hardening-check finds every hardening feature in
# each ELF file. Debian 12's C start files carry no control-flow (CET)
# marks, so that no program linked there has them, however its own code is
# built: where a one-line program built with -fcf-protection has none
# either, that check is left out.
expect_hardened() {
  local options=()
  printf 'int main(void) { return 0; }\n' >"$WORK/cet.c"
  if ! cc -fcf-protection "$WORK/cet.c" -o "$WORK/cet" 2>/dev/null ||
    ! hardening-check "$WORK/cet" | grep -q "Control flow integrity: yes"; then
    options+=(--nocfprotection)
  fi
  local file
  for file in "$@"; do
    hardening-check "${options[@]}" "$file" >"$WORK/hardening" 2>&1 ||
      { cat "$WORK/hardening" >&2; fail "hardening-check: $file"; }
  done
}

# elf_files FOLDER: the ELF files under FOLDER, one a line.
elf_files() {
  find "$1" -type f -exec sh -c \
    'for f; do if [ "$(head -c 4 "$f")" = "$(printf "\177ELF")" ]; then echo "$f"; fi; done' \
    sh {} + | sort
}

#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""debian/copyright names what the tree and the binaries hold:

- each file's SPDX licence is the License of the Files paragraph that
  covers it (the last that matches), and every Files pattern matches a
  file of the tree;
- every licence named has its paragraph with the licence's text;
- the fuzz corpora have a paragraph of their own, saying whose they are;
- the code compiled into the binaries from third-party headers (found by
  their symbols) is named, with its licence, and nothing is named that no
  binary holds;
- the peers bench/peers/package.json installs are named, as not shipped.

    copyright_test.py SOURCE_DIR BINARY...
"""
import fnmatch
import json
import re
import subprocess
import sys
from pathlib import Path

from release_tree import TAG, named_licence, report, skipped, tree_files

# Header-only libraries whose code the programs carry: name as the
# copyright file gives it, the namespace of their symbols, their licence.
THIRD_PARTY = [
    ("CLI11", "CLI::", "BSD-3-clause"),
    ("nlohmann/json", "nlohmann::", "Expat"),
]


def paragraphs(text: str):
    """The deb822 paragraphs of TEXT: field name -> value (continuation
    lines joined with newlines)."""
    result = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name] += "\n" + line.strip()
            elif ":" in line:
                name, value = line.split(":", 1)
                fields[name] = value.strip()
        result.append(fields)
    return result


def spdx_licence(path: Path):
    lines = path.read_bytes()[:4096].decode("utf-8", "replace").splitlines()
    for line in lines[:2]:
        if TAG in line:
            return named_licence(line)
    return None


def main() -> int:
    source, binaries = Path(sys.argv[1]), sys.argv[2:]
    files = tree_files(source)
    if files is None:
        return skipped()
    text = (source / "debian/copyright").read_text()
    header, *rest = paragraphs(text)
    files_paragraphs = [p for p in rest if "Files" in p]
    licences = {p["License"].split("\n")[0].lower(): p for p in rest
                if "Files" not in p and "License" in p}
    errors = []

    covering = {}
    for paragraph in files_paragraphs:
        patterns = paragraph["Files"].split()
        for pattern in patterns:
            matched = [f for f in files if fnmatch.fnmatchcase(f, pattern)]
            if not matched:
                errors.append(f"Files pattern {pattern!r} matches no file of the tree")
            for name in matched:
                covering[name] = paragraph  # the last match holds
        licence = paragraph["License"].split("\n")[0]
        if "\n" not in paragraph["License"] and licence.lower() not in licences:
            errors.append(f"no License paragraph for {licence}")

    for name in files:
        named = spdx_licence(source / name)
        paragraph = covering.get(name)
        if paragraph is None:
            errors.append(f"{name}: no Files paragraph covers it")
        elif named and named.lower() != paragraph["License"].split("\n")[0].lower():
            errors.append(f"{name}: its SPDX line says {named}, its Files "
                          f"paragraph ({paragraph['Files']}) says {paragraph['License']}")

    for corpus in sorted({str(Path(f).parent) for f in files if "/corpus/" in f}):
        first = next(f for f in files if str(Path(f).parent) == corpus)
        if covering.get(first, {}).get("Files") == "*":
            errors.append(f"{corpus}: the fuzz inputs have no Files paragraph of their own")

    held = {}
    for binary in binaries:
        symbols = subprocess.run(["nm", "-C", binary], capture_output=True,
                                 text=True, check=True).stdout
        for name, namespace, _ in THIRD_PARTY:
            if namespace in symbols:
                held.setdefault(name, []).append(Path(binary).name)
    # The header's Comment has an entry (a part between "." lines) for each
    # library, starting with its name and naming the programs that hold it.
    comment = header.get("Comment", "")
    entries = {entry.split(",")[0].strip(): entry
               for entry in re.split(r"\n\.\n", comment)}
    programs = {Path(b).name for b in binaries}
    for name, _, licence in THIRD_PARTY:
        if name in held:
            entry = entries.get(name)
            if entry is None:
                errors.append(f"{', '.join(held[name])} hold code of {name}, "
                              f"for which the header's Comment has no entry")
                continue
            if licence not in entry or licence.lower() not in licences:
                errors.append(f"{name}'s entry or License paragraphs lack {licence}")
            said = {p for p in programs
                    if re.search(rf"(?<![\w-]){re.escape(p)}(?![\w-])", entry)}
            if said != set(held[name]):
                errors.append(f"{name}'s entry names {sorted(said)}; its code is "
                              f"in {sorted(held[name])}")
        elif name in text:
            errors.append(f"the copyright file names {name}, whose code no "
                          f"binary holds ({', '.join(Path(b).name for b in binaries)})")

    peers = json.loads((source / "bench/peers/package.json").read_text())
    for peer in peers.get("dependencies", {}):
        if peer not in comment:
            errors.append(f"bench/peers installs {peer}, which the header's Comment does not name")

    return report(errors, f"debian/copyright covers the tree; third-party code: {held}")


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Every source, script and build file of the tree starts with its SPDX
line, in its own comment syntax (after a #! or <?xml?> line, if it has
one). Files whose format cannot hold a comment, documentation and data are
the exceptions below, each with why. New files arrive all the time, so a
failure says which file and the very line to add.

    spdx_test.py SOURCE_DIR
"""
import fnmatch
import sys
from pathlib import Path

from release_tree import TAG, named_licence, report, skipped, tree_files

LICENCE = "LGPL-2.1-or-later"

# (pattern, why it has no SPDX line); fnmatch patterns over the path
# relative to the tree, "*" also crossing "/".
EXEMPT = [
    ("LICENSE", "the licence's own text"),
    ("*.md", "documentation"),
    ("NEWS", "documentation"),
    ("*/corpus/*", "fuzz inputs: the bytes the targets read"),
    ("*.json", "JSON has no comments"),
    (".gitignore", "the developer's tools' settings, not built"),
    (".clang-format", "the developer's tools' settings, not built"),
    ("debian/changelog", "a format of fixed syntax"),
    ("debian/copyright", "it names the licences itself"),
    ("debian/source/format", "a format of fixed syntax"),
    ("debian/*.symbols", "dpkg-gensymbols reads '#' lines as directives"),
]

# The line to add, by how a file's name ends; "#" comments otherwise.
SLASHES = (".c", ".h", ".cc", ".cpp", ".hpp", ".cxx", ".js", ".qml",
           ".java", ".go", ".rs", ".swift", ".m", ".mm")
BLOCK = (".map", ".css")
MARKUP = (".xml", ".ui", ".qrc", ".svg", ".html", ".ts", ".plist")
MAN_PAGE = tuple(f".{section}" for section in range(1, 10))
HASH = (".sh", ".bash", ".py", ".cmake", ".in", ".txt", ".desktop",
        ".install", ".yml", ".yaml", ".toml", ".cfg", ".conf", ".pc",
        ".bash-completion", ".exports", ".docs", ".examples", ".links")


def line_to_add(path: str) -> str:
    name = Path(path).name
    if name.endswith(SLASHES):
        return f"// {TAG} {LICENCE}"
    if name.endswith(BLOCK):
        return f"/* {TAG} {LICENCE} */"
    if name.endswith(MARKUP):
        return f"<!-- {TAG} {LICENCE} -->"
    if name.endswith(MAN_PAGE):
        return f'.\\" {TAG} {LICENCE}'
    return f"# {TAG} {LICENCE}"


def problem(source: Path, path: str):
    """None when the file is as it should be, else what to do."""
    if any(fnmatch.fnmatchcase(path, pattern) for pattern, _ in EXEMPT):
        return None
    data = (source / path).read_bytes()
    if b"\0" in data[:8192]:
        return None  # an image or other binary data: it cannot hold a line
    lines = data.decode("utf-8", "replace").splitlines()[:3]
    first = 1 if lines and (lines[0].startswith("#!") or
                            lines[0].startswith("<?xml")) else 0
    top = lines[first] if len(lines) > first else ""
    after = (" after its first line" if first else " as its first line")
    add = line_to_add(path)
    known = Path(path).name.endswith(SLASHES + BLOCK + MARKUP + MAN_PAGE +
                                     HASH) or first or \
        Path(path).name in ("CMakeLists.txt", "rules", "control", "run")
    unknown = ("" if known else
               "\n    (or, if its format cannot hold a comment, list it in "
               "EXEMPT in tests/release/spdx_test.py with why)")
    if TAG not in top:
        if any(TAG in line for line in lines):
            return f"its {TAG} line is not at its top: make it the line{after}"
        return f"no {TAG} line; add\n    {add}\n  {after.strip()}{unknown}"
    named = named_licence(top)
    if named != LICENCE:
        return (f"its SPDX line names {named!r}; ours is {LICENCE} (a file "
                f"under another licence needs a Files paragraph of its own "
                f"in debian/copyright, and an entry in EXEMPT)")
    return None


def main() -> int:
    source = Path(sys.argv[1])
    files = tree_files(source)
    if files is None:
        return skipped()
    found = [(path, problem(source, path)) for path in files]
    return report([f"{path}: {what}" for path, what in found if what],
                  "each file has its SPDX line or is exempt")


if __name__ == "__main__":
    sys.exit(main())

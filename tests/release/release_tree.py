# SPDX-License-Identifier: LGPL-2.1-or-later
"""What the release checks share: the tree's files, the licence a file's
SPDX line names, and how a check reports."""
import subprocess
import sys
from pathlib import Path

TAG = "SPDX-License-Identifier:"
SKIPPED = 77  # CTest's SKIP_RETURN_CODE for these checks


def tree_files(source: Path):
    """The files git tracks or would track (new ones too) that exist, or
    None outside a git checkout, where the tree's files are not known."""
    if not (source / ".git").exists():
        return None
    listed = subprocess.run(
        ["git", "-C", str(source), "ls-files", "-z", "--cached", "--others",
         "--exclude-standard"], capture_output=True, check=True).stdout
    return sorted({name for name in listed.decode().split("\0")
                   if name and (source / name).is_file()})


def named_licence(line: str) -> str:
    """The identifier after TAG in LINE, without a comment's closing mark."""
    return line.split(TAG, 1)[1].strip().rstrip("*/->").strip()


def report(problems, success: str) -> int:
    """Prints PROBLEMS (or SUCCESS when there are none); the exit status."""
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    print(success)
    return 0


def skipped() -> int:
    print("not a git checkout: the tree's files are not known; skipped")
    return SKIPPED

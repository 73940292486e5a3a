#!/usr/bin/env python3
"""The packages' changelog, as packaging/release_files.py makes it from CHANGELOG.md, for a
table of small CHANGELOG.md texts: the entries that each version's packages get, or the
release stopped, saying why.

usage: check_changelog.py ROOT
"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(sys.argv[1]) / "packaging"))
import release_files  # noqa: E402

TOP = "# Changes\n\nEach version's notes, newest first.\n\n"
TWO = TOP + "## 1.0.1 (2026-12-15)\n\n- Fixed.\n\n## 1.0.0 (2026-12-14)\n\n- First.\n- Second.\n"

# name, CHANGELOG.md, the version packed, then the entries (version-release, notes) that its
# changelog holds, newest first, or words of the reason that the release stops.
CASES = [
    ("the newest version has every entry", TWO, "1.0.1",
     [("1.0.1-1", ["Fixed."]), ("1.0.0-1", ["First.", "Second."])]),
    ("an older version, its own and those below", TWO, "1.0.0", [("1.0.0-1", ["First.", "Second."])]),
    ("a note on two lines is one note", TOP + "## 1.0.0 (2026-12-14)\n\n- One note,\n  on two lines.\n",
     "1.0.0", [("1.0.0-1", ["One note, on two lines."])]),
    ("no entry for the version", TWO, "1.0.2", "no entry for 1.0.2"),
    ("two entries of one day", TWO.replace("2026-12-15", "2026-12-14"), "1.0.1", "must fall"),
    ("an entry dated before the one below it", TWO.replace("2026-12-15", "2026-12-13"), "1.0.1", "must fall"),
    ("a heading of another form, which would glue its notes onto the entry above",
     TWO.replace("## 1.0.0 (2026-12-14)", "## 1.0.0 (14 December 2026)"), "1.0.1", "is no"),
    ("two entries for one version", TWO.replace("## 1.0.0 ", "## 1.0.1 ").replace("2026-12-14", "2026-12-13"),
     "1.0.1", "two entries for 1.0.1"),
    ("a note wider than the .deb's changelog line", TOP + "## 1.0.0 (2026-12-14)\n\n- " + "x" * 77 + "\n",
     "1.0.0", "longer than 76"),
]


def entries(chglog):
    """(version-release, notes) of each entry of chglog's text."""
    found = []
    for line in chglog.splitlines():
        if semver := re.match(r"- semver: (\S+)$", line):
            found.append((semver[1], []))
        elif note := re.match(r'\s+- note: "(.*)"$', line):
            found[-1][1].append(note[1])
    return found


def main():
    failed = 0
    for name, text, version, want in CASES:
        try:
            got = entries(release_files.changelog(version, text))
        except SystemExit as stop:
            got = str(stop)
            ok = isinstance(want, str) and want in got
        else:
            ok = got == want
        if not ok:
            failed += 1
            print(f"FAIL {name}: {version} gives {got!r}, not {want!r}")
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

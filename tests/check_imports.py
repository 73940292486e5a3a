#!/usr/bin/env python3
"""Fails unless every function that a Windows executable imports is one that
the oldest Windows the README promises exports.

usage: check_imports.py EXECUTABLE [TABLE]
       TABLE: the functions known to Windows, by DLL, with the first release
       that has each (default: windows-imports.txt beside this script)

A user copies addints.exe anywhere and runs it: a DLL that Windows does not
ship (libstdc++-6.dll, libgcc_s_*.dll, libwinpthread-1.dll) would not be
there, and a function that a later Windows added would stop it from loading
on an earlier one. Each import is named, with its DLL and the first release
that has it; an import that the table lacks, or that came after the oldest
release the table's "# oldest:" line promises, fails the check.
"""

import re
import sys
from pathlib import Path

import pefile

TABLE = Path(__file__).resolve().parent / "windows-imports.txt"
# Windows releases in order, as the table writes them.
RELEASES = ["2000", "XP", "Vista", "7", "8", "8.1", "10"]


def read_table(path):
    """{(dll, function): first release} and the oldest release promised."""
    known, oldest = {}, None
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        promise = re.match(r"^# oldest: *(\S+)", line)
        if promise:
            oldest = promise.group(1)
        line = line.split("#", 1)[0].split()
        if line:
            dll, release, *functions = line
            if release not in RELEASES:
                raise SystemExit(f"{path}: {dll}: no such Windows release: {release}")
            for function in functions:
                known[(dll.lower(), function)] = release
    if oldest not in RELEASES:
        raise SystemExit(f"{path}: no '# oldest:' line naming a Windows release")
    return known, oldest


def imports(executable):
    """[(dll, function)] that the executable imports, by name or by ordinal."""
    pe = pefile.PE(executable)
    return [(entry.dll.decode(), (symbol.name or b"#%d" % symbol.ordinal).decode())
            for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) for symbol in entry.imports]


def import_problems(executable, table=TABLE):
    """What is wrong with the executable's imports: nothing, if the oldest Windows has them all."""
    known, oldest = read_table(table)
    found = imports(executable)
    if not found:
        return ["no import table found; is this a Windows executable?"]
    problems = []
    for dll, function in found:
        release = known.get((dll.lower(), function))
        if release is None:
            problems.append(f"{dll} {function}: not in {Path(table).name}; which Windows has it?")
        elif RELEASES.index(release) > RELEASES.index(oldest):
            problems.append(f"{dll} {function}: first in Windows {release}, after Windows {oldest}")
    return problems


def main(executable, table=TABLE):
    known, oldest = read_table(table)
    for dll, function in imports(executable):
        print(f"{dll} {function}: Windows {known.get((dll.lower(), function), '?')}")
    problems = import_problems(executable, table)
    for problem in problems:
        print(f"FAIL: {problem}")
    print(f"{executable}: {'' if problems else 'every import is in '}Windows {oldest}"
          f"{' lacks what it imports' if problems else ' and later'}")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))

#!/usr/bin/env python3
"""Holds a program run under qemu-user to the system calls that
docs/syscalls.md gives for its package.

usage: check_qemu_syscalls.py DOC PLATFORM -- QEMU [QEMU-OPTIONS...] PROGRAM

Runs the program on "3 4" and a line break, from a regular file, with qemu's
-strace, and compares the calls that qemu shows, in the order of their first
use, with the row of DOC's table "The other Linux programs" whose package is
PLATFORM (linux-aarch64, say). A toolchain or library that brings another
call, or drops one, fails it, named, until the page says so.
"""

import re
import subprocess
import sys
import tempfile
from pathlib import Path

import harness

HEADING = "## The other Linux programs"
# "1234 read(0,0x4080,1024) = 4": the process, the call, its arguments.
CALL = re.compile(r"^\d+ ([a-z_0-9]+)\(", re.MULTILINE)


def documented(doc, platform):
    text = Path(doc).read_text(encoding="utf-8")
    table = text[text.index(HEADING):]
    for line in table.splitlines():
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if line.startswith("|") and cells[0] == f"`{platform}`":
            return re.findall(r"`([a-z_0-9]+)`", cells[1])
    raise SystemExit(f"{doc} ({HEADING}) has no row for {platform}")


def traced(command):
    with tempfile.TemporaryFile() as stdin:
        stdin.write(b"3 4\n")
        stdin.seek(0)
        run = subprocess.run([command[0], "-strace", *command[1:]], stdin=stdin,
                             capture_output=True, timeout=120)
    if run.stdout != b"7" or run.returncode != 0:
        raise SystemExit(f"the program gave {run.stdout!r}, status {run.returncode}, not b'7', 0")
    return list(dict.fromkeys(CALL.findall(run.stderr.decode(errors="replace"))))


def main(argv):
    options, command = harness.split_command(argv)
    if len(options) != 2:
        raise SystemExit(__doc__)
    doc, platform = options
    want, got = documented(doc, platform), traced(command)
    if got != want:
        print(f"{platform}: qemu shows the calls {got}, but {doc} says {want}")
        return harness.summary(0, 1, 0)
    print(f"{platform}: {', '.join(got)}")
    return harness.summary(1, 0, 0)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Runs a link that uses the start-up layout and fails it if any of the
layout's patterns matched nothing.

usage: check_startup_layout.py LAYOUT -- LINK-COMMAND...

The layout (tools/startup-layout writes it) names input sections by archive,
member and section, and libc++'s section names carry its version: after a
toolchain bump a pattern may match nothing, and the linker says nothing of it.
So the link prints its map (which changes no byte of the output), and each
pattern of the layout must match an input section there: otherwise the
program is deleted and the link fails, naming what matched nothing.
"""

import fnmatch
import os
import re
import subprocess
import sys

# "    *libc++.a:*/ios.o(.text._ZN...)": the file pattern and the section.
PATTERN = re.compile(r"^\s+(\S+)\((\S+)\)$")
# An input section in lld's map: "<path>:(<section>)", where an archive
# member's path is "archive.a(member)", which patterns write "archive.a:member".
INPUT = re.compile(r"^\s*[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+\d+ {9}(\S.*):\((\S+)\)$")


def patterns(layout):
    with open(layout, encoding="utf-8") as script:
        return [match.groups() for match in map(PATTERN.match, script) if match]


def input_sections(link_map):
    sections = set()
    for line in link_map.splitlines():
        match = INPUT.match(line)
        if match:
            path, section = match.groups()
            member = re.fullmatch(r"(.*\.a)\((.*)\)", path)
            sections.add((f"{member[1]}:{member[2]}" if member else path, section))
    return sections


def unmatched(layout, link_map):
    sections = input_sections(link_map)
    return [f"{file}({section})" for file, section in patterns(layout)
            if not any(fnmatch.fnmatchcase(path, file) and fnmatch.fnmatchcase(name, section)
                       for path, name in sections)]


def main(argv):
    if len(argv) < 3 or argv[1] != "--":
        raise SystemExit(__doc__)
    layout, command = argv[0], argv[2:]
    link = subprocess.run([*command, "-Wl,--print-map"], stdout=subprocess.PIPE, text=True)
    if link.returncode != 0:
        return link.returncode
    missing = unmatched(layout, link.stdout)
    if missing:
        output = command[command.index("-o") + 1]
        os.remove(output)
        print(f"{layout}: {len(missing)} of its patterns match no input section; the toolchain"
              " has changed: run tools/startup-layout again. The first of them:", file=sys.stderr)
        for pattern in missing[:10]:
            print(f"    {pattern}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

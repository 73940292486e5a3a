#!/usr/bin/env python3
"""Renders the manual page as plain text, for the Windows zip.

usage: render_manual.py PAGE OUTPUT

groff's layout of one page changes from one groff release to the next, and
the zip must hold the same bytes whichever machine builds it; so the few
mdoc macros that the page uses are laid out here, and any other macro or
escape stops the build rather than come out wrong. Lines end in CR LF, so
that Notepad shows them right.
"""

import re
import sys
import textwrap

WIDTH = 78
TEXT_INDENT = 5
DISPLAY_INDENT = TEXT_INDENT + 6
SUBSECTION_INDENT = 3
ESCAPES = {"-": "-", "e": "\\", "&": ""}
# Punctuation that mdoc sets against the word before it.
CLOSING = {".", ",", ";", ":", "?", "!", ")", "]"}


def unescape(text, where):
    def plain(match):
        if match.group(1) not in ESCAPES:
            raise SystemExit(f"render_manual: {where}: escape {match.group(0)} not handled")
        return ESCAPES[match.group(1)]
    return re.sub(r"\\(.)", plain, text)


def join_words(words):
    line = ""
    for word in words:
        line += word if not line or word in CLOSING else " " + word
    return line


class Page:
    def __init__(self):
        self.header = {}
        self.name = ""
        self.lines = []
        self.words = []

    def flush(self):
        if self.words:
            indent = " " * TEXT_INDENT
            self.lines += textwrap.wrap(join_words(self.words), WIDTH, initial_indent=indent,
                                        subsequent_indent=indent, break_on_hyphens=False)
            self.words = []

    def macro(self, name, args, where):
        if name in ("Dd", "Dt", "Os"):
            self.header[name] = " ".join(args)
        elif name == "Sh":
            self.flush()
            self.lines += ["", " ".join(args)]
        elif name == "Ss":
            self.flush()
            self.lines += ["", " " * SUBSECTION_INDENT + " ".join(args)]
        elif name == "Pp":
            self.flush()
            self.lines.append("")
        elif name == "Nm":
            if args:
                self.name = self.name or args[0]
                args = args[1:]
            self.words += [self.name, *args]
        elif name == "Nd":
            self.words += ["--", *args]
        elif name == "Ql":
            quoted = len(args)
            while quoted > 1 and args[quoted - 1] in CLOSING:
                quoted -= 1
            self.words += [f"'{' '.join(args[:quoted])}'", *args[quoted:]]
        elif name == "Dl":
            self.flush()
            self.lines.append(" " * DISPLAY_INDENT + " ".join(args))
        else:
            raise SystemExit(f"render_manual: {where}: macro .{name} not handled")

    def text(self):
        self.flush()
        title, section = self.header["Dt"].split()
        heading = f"{title}({section})"
        top = heading + "General Commands Manual".center(WIDTH - 2 * len(heading)) + heading
        foot = self.header["Os"]
        bottom = foot + self.header["Dd"].center(WIDTH - 2 * len(foot)) + foot
        return "\r\n".join([top, *self.lines, "", bottom]) + "\r\n"


def render(source, path):
    page = Page()
    for number, line in enumerate(source.splitlines(), 1):
        where = f"{path}:{number}"
        line = unescape(line, where)
        if line.startswith("."):
            name, *args = line[1:].split()
            page.macro(name, args, where)
        elif line.strip():
            page.words += line.split()
    return page.text()


def main(page_path, output_path):
    with open(page_path, encoding="utf-8") as page:
        text = render(page.read(), page_path)
    with open(output_path, "w", encoding="utf-8", newline="") as output:
        output.write(text)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])

#!/usr/bin/env python3
"""Writes the site's pip index (PEP 503's simple repository) from the
releases that the site holds: a page of projects, and addints's page, which
links to every version's wheels where they lie, in releases/VERSION/, each
with its SHA-256 (#sha256=), which pip checks what it fetches against. The
tools that write such an index (dumb-pypi, simple503) copy or link the wheels
by a base address of their own, and would be a pinned download on the
signing machine, which holds the release and the key alone.

usage: simple_index.py SITE
"""

import hashlib
import html
import sys
from pathlib import Path

import manifest
from release_files import NAME, SITE


def wheels(site):
    """(version, file name, SHA-256) of each wheel of each release in SITE, as its manifest
    says, oldest version first (a version is CMake's, numbers alone); a stop where the
    release's folder does not hold that very file."""
    found = []
    for folder in (site / SITE["releases"]).iterdir():
        listed = manifest.read(folder)
        for file in (file for file in listed.packages() if file.entry.repository == "pip"):
            path = folder / file.name
            if not path.is_file() or hashlib.sha256(path.read_bytes()).hexdigest() != file.sha256:
                raise SystemExit(f"simple_index.py: {path} is not the wheel that its manifest lists")
            found.append((listed.version, file.name, file.sha256))
    return sorted(found, key=lambda wheel: ([int(part) for part in wheel[0].split(".")], wheel[1]))


def page(title, links):
    anchors = "".join(f'    <a href="{html.escape(href)}">{html.escape(text)}</a><br>\n' for href, text in links)
    return (f"<!DOCTYPE html>\n<html>\n  <head><meta name=\"pypi:repository-version\" content=\"1.0\">"
            f"<title>{html.escape(title)}</title></head>\n  <body>\n{anchors}  </body>\n</html>\n")


def write(site):
    site = Path(site)
    index = site / SITE["pip"]
    listed = wheels(site)
    (index / NAME).mkdir(parents=True, exist_ok=True)
    (index / "index.html").write_text(page("Simple index", [(f"{NAME}/", NAME)]), encoding="utf-8")
    # From simple/addints/ up to the top of the site.
    top = "../" * (len(Path(SITE["pip"]).parts) + 1)
    links = [(f"{top}{SITE['releases']}/{version}/{name}#sha256={digest}", name) for version, name, digest in listed]
    (index / NAME / "index.html").write_text(page(f"Links for {NAME}", links), encoding="utf-8")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    write(sys.argv[1])

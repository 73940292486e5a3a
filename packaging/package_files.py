"""Reads what a package of the release holds, for the manifest (manifest.py)
and the release check alike, through libarchive's bsdtar, which reads every
format that the release writes: a .deb (an ar archive whose files are in its
data.tar.*), an .rpm, an Arch package, a tarball and a zip.
"""

import subprocess
from pathlib import Path


def bsdtar(*args, **options):
    return subprocess.run(["bsdtar", *args], check=True, **options)


def extract(package, into):
    """Unpacks PACKAGE into the folder INTO, modes kept, and returns INTO."""
    package, into = Path(package), Path(into)
    into.mkdir(parents=True, exist_ok=True)
    if package.name.endswith(".deb"):
        data = bsdtar("-xOf", str(package), "data.tar.*", stdout=subprocess.PIPE).stdout
        bsdtar("-xf", "-", "-C", str(into), input=data)
    else:
        bsdtar("-xf", str(package), "-C", str(into))
    return into

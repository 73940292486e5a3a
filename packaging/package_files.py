"""Reads what a package of the release holds, for the manifest (manifest.py)
and the release check alike, through libarchive's bsdtar, which reads every
format that the release writes but the MSI: a .deb (an ar archive whose files
are in its data.tar.*), an .rpm, an Arch package, a tarball, a zip and a
wheel (a zip too); and
through msitools' msiextract, the MSI's cabinet.
"""

import shutil
import subprocess
import tempfile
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
    elif package.name.endswith(".msi"):
        extract_msi(package, into)
    else:
        bsdtar("-xf", str(package), "-C", str(into))
    return into


def extract_msi(package, into):
    """Every file of an MSI, which all go into its one install folder, into INTO itself:
    msiextract names that folder by Program Files for one CPU and not for another."""
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["msiextract", "-C", scratch, str(package)], check=True, stdout=subprocess.DEVNULL)
        files = [path for path in Path(scratch).rglob("*") if path.is_file()]
        folders = {path.parent for path in files}
        if len(folders) != 1:
            raise ValueError(f"{package.name} installs into {len(folders)} folders, not one")
        for path in files:
            shutil.move(path, into / path.name)

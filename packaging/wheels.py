#!/usr/bin/env python3
"""Writes the wheel of a build: pip's package of the program, which puts it on
the environment's PATH as itself. No build backend serves a program that is
already built: setuptools' script-files reads a script as Python text, and
its --plat-name turns the '.' of several platform tags into '_'; hatchling
would take a build hook that does what this does. So this lays the wheel's
folder out, and wheel's own `wheel pack` packs it, as a wheel's name, RECORD
and order want it: the entries sorted, the .dist-info last, RECORD at the
very end, each entry of SOURCE_DATE_EPOCH and of its file's mode (the
program's 0755, without which pip installs it unrunnable).

usage: wheels.py build STAGE OUTPUT PRESET VERSION ZIG WHEEL
           the wheel of the files in STAGE (what the build installs, with the
           archive's files) for the target PRESET of cmake/targets.json, of
           VERSION, at OUTPUT, whose name must be the one that release_files.py
           gives; ZIG built its program (the licence says what that embeds);
           WHEEL is the pinned `wheel` program
"""

import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import embedded
import release_files

# Where each file of the stage goes in the wheel, by the target's system
# (its folders, {data} and {info}, are release_files.wheel_folders'), the
# program where KINDS says: into the scripts that pip puts on PATH; the
# manual into the environment's share/ (man finds it beside the PATH's bin/),
# the licence and notices where the core metadata's License-File names them.
# The README, which a Windows stage lacks, is the metadata's description
# instead, for every system.
LAYOUT = {
    "Linux": {"bin/addints": "{data}/scripts/addints",
              "share/man/man1/addints.1.gz": "{data}/data/share/man/man1/addints.1.gz",
              "LICENSE": "{info}/licenses/LICENSE",
              "THIRD-PARTY-NOTICES": "{info}/licenses/THIRD-PARTY-NOTICES",
              "README.md": None},
    "Windows": {"addints.exe": "{data}/scripts/addints.exe",
                "addints.txt": "{data}/data/share/doc/addints/addints.txt",
                "LICENSE.txt": "{info}/licenses/LICENSE.txt",
                "THIRD-PARTY-NOTICES.txt": "{info}/licenses/THIRD-PARTY-NOTICES.txt"},
}
GENERATOR = "addints packaging/wheels.py, packed by wheel pack"


def fail(message):
    raise SystemExit(f"wheels.py: {message}")


def metadata(version, licence, licence_files):
    """The core metadata, 2.4 for the SPDX expression of what the program embeds; the README
    its description, as an index's page of the project shows it."""
    package = release_files.PACKAGE
    fields = [("Metadata-Version", "2.4"), ("Name", release_files.NAME), ("Version", version),
              ("Summary", release_files.capitalized(package["summary"])),
              ("Maintainer-email", release_files.MAINTAINER), ("License-Expression", licence),
              *(("License-File", name) for name in licence_files),
              ("Project-URL", f"Homepage, {package['homepage']}"),
              ("Description-Content-Type", "text/markdown; charset=UTF-8")]
    readme = (release_files.ROOT / "README.md").read_text(encoding="utf-8")
    return "".join(f"{name}: {value}\n" for name, value in fields) + "\n" + readme


def wheel_description(tags):
    return "".join(f"{name}: {value}\n" for name, value in [
        ("Wheel-Version", "1.0"), ("Generator", GENERATOR), ("Root-Is-Purelib", "false"),
        *(("Tag", f"{release_files.WHEEL_TAGS}-{tag}") for tag in tags)])


def lay_out(stage, folder, target, version, zig):
    """The wheel's folder, of the files in STAGE."""
    places = release_files.wheel_folders(version)
    layout = LAYOUT[target["system"]]
    staged = sorted(path.relative_to(stage).as_posix() for path in stage.rglob("*") if not path.is_dir())
    if staged != sorted(layout):
        fail(f"{stage} holds {staged}, and the wheel places {sorted(layout)}: place each file here")
    for source, place in layout.items():
        if place:
            destination = folder / place.format(**places)
            destination.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(stage / source, destination)
            destination.chmod((stage / source).stat().st_mode & 0o755)
    info = folder / places["info"]
    licences = sorted(path.relative_to(info / "licenses").as_posix() for path in (info / "licenses").iterdir())
    texts = {"METADATA": metadata(version, embedded.licence(zig, target["system"]), licences),
             "WHEEL": wheel_description(target["wheel"].split("."))}
    for file, text in texts.items():
        (info / file).write_text(text, encoding="utf-8")
        (info / file).chmod(0o644)


def build(stage, output, preset, version, zig, wheel):
    stage, output = Path(stage), Path(output)
    target = next((t for t in release_files.every_target() if t["preset"] == preset), None)
    if target is None:
        fail(f"{preset} is no target of cmake/targets.json")
    planned = release_files.file_name("wheel", version, target["wheel"])
    if output.name != planned:
        fail(f"{output.name} is not the name of {preset}'s wheel, {planned}")
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch) / "wheel"
        lay_out(stage, folder, target, version, zig)
        packed = Path(scratch) / "packed"
        packed.mkdir()
        subprocess.run([wheel, "pack", "--dest-dir", str(packed), str(folder)], check=True, stdout=subprocess.DEVNULL)
        made = [path.name for path in packed.iterdir()]
        # wheel pack names it by its tags, sorted: the target's field must be too.
        if made != [planned]:
            fail(f"wheel pack wrote {made}, not {planned}: cmake/targets.json's wheel tags of {preset} must be"
                 " sorted, as a wheel's name carries them")
        shutil.move(packed / planned, output)


def main(argv):
    if argv[:1] == ["build"] and len(argv) == 7:
        build(*argv[1:])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])

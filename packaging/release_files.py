#!/usr/bin/env python3
"""The name of every file of a release, chosen here once from each target of
cmake/targets.json, and what the packages say that is not the build's: the
package release number, the maintainer and the changelog. tools/release packs
by these names; the SBOM, the provenance and the checks read them here.

usage: release_files.py packages VERSION [PRESET]
           a line for each package of every target, or of the one of PRESET:
           KIND ARCHITECTURE FILE, where KIND is the nfpm packager (deb, rpm,
           archlinux) or the archive's format (tar.gz, zip), and ARCHITECTURE
           that packager's name for the CPU, or the archive's platform
       release_files.py presets
           the preset of each target of the release
       release_files.py version
           the version that CMakeLists.txt's project() sets
       release_files.py native
           the preset of the target that this machine runs itself, if any
       release_files.py nfpm-config OUTPUT
           packaging/nfpm.yaml.in filled in from packaging/package.json, into OUTPUT
       release_files.py summary
           the packages' one-line summary
       release_files.py site-layout
           the signed site's layout, as shell assignments (site_key=... and so on)
       release_files.py source VERSION
           the source archive's name; it unpacks into a folder named after it
       release_files.py git-archive VERSION
           git's arguments, one a line, that write the source archive's tar
       release_files.py release
           the package release number
       release_files.py changelog VERSION OUTPUT
           the changelog that nfpm writes into the .deb and the .rpm: every
           entry of CHANGELOG.md from VERSION's down, in nfpm's format; fails,
           saying so, when VERSION has no entry
"""

import json
import os
import re
import sys
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NAME = "addints"
# What the packages say of addints, each written once.
PACKAGE = json.loads((ROOT / "packaging/package.json").read_text(encoding="utf-8"))
MAINTAINER = PACKAGE["maintainer"]


def capitalized(phrase):
    return phrase[:1].upper() + phrase[1:]


def nfpm_config():
    """packaging/nfpm.yaml.in with its @FIELD@s filled in from packaging/package.json."""
    text = (ROOT / "packaging/nfpm.yaml.in").read_text(encoding="utf-8")
    fields = {"MAINTAINER": json.dumps(MAINTAINER), "HOMEPAGE": json.dumps(PACKAGE["homepage"]),
              "SUMMARY": PACKAGE["summary"], "DESCRIPTION": "\n  ".join(PACKAGE["description"]),
              "CAPITALIZED_SUMMARY": json.dumps(capitalized(PACKAGE["summary"]))}
    for name, value in fields.items():
        text = text.replace(f"@{name}@", value)
    unfilled = re.findall(r"@[A-Z_]+@", text)
    if unfilled:
        raise SystemExit(f"release_files.py: packaging/nfpm.yaml.in has fields that it does not fill: {unfilled}")
    return text


# The packages' release, 1: a version in the site is never packed again (a
# changed build is the next version). The .deb takes it as its Debian
# revision, the .rpm as its release and the Arch package as its pkgrel.
RELEASE = "1"


def version():
    """The version that project() sets in CMakeLists.txt: the one place it is written."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    declared = re.search(r"^project\(addints VERSION (\S+) ", text, re.MULTILINE)
    if not declared:
        raise SystemExit("release_files.py: no project(addints VERSION ...) line in CMakeLists.txt")
    return declared[1]


def every_target():
    return json.loads((ROOT / "cmake/targets.json").read_text(encoding="utf-8"))["targets"]


def native_target():
    """The target whose programs this machine runs itself, Linux on its CPU, or None."""
    machine = os.uname()
    return next((target for target in every_target()
                 if (target["system"], target["processor"]) == (machine.sysname, machine.machine)), None)


def targets():
    """The release's targets: every one of cmake/targets.json, or those of them that
    ADDINTS_TARGETS names (a release of fewer, which tools/check and tools/sign pass on
    from the tested record)."""
    every = every_target()
    chosen = os.environ.get("ADDINTS_TARGETS", "").split()
    unknown = sorted(set(chosen) - {target["preset"] for target in every})
    if unknown:
        raise SystemExit(f"release_files.py: ADDINTS_TARGETS names no target {' '.join(unknown)}")
    return [target for target in every if not chosen or target["preset"] in chosen]


@dataclass(frozen=True)
class Package:
    kind: str           # nfpm's packager, or the archive's format
    architecture: str   # the packager's name for the target's CPU, or the archive's platform
    file: str
    target: dict


# Each kind's file name: its family's own pattern.
FILE_NAMES = {"tar.gz": "{name}-{version}-{arch}.tar.gz",
              "zip": "{name}-{version}-{arch}.zip",
              "deb": "{name}_{version}-{release}_{arch}.deb",
              "rpm": "{name}-{version}-{release}.{arch}.rpm",
              "archlinux": "{name}-{version}-{release}-{arch}.pkg.tar.zst"}
# The field of a target that names its CPU for each kind, as targets.json says.
ARCHITECTURE_FIELDS = {"tar.gz": "package", "zip": "package", "deb": "debian", "rpm": "rpm",
                       "archlinux": "arch_linux"}


def file_name(kind, version, architecture, release=RELEASE):
    return FILE_NAMES[kind].format(name=NAME, version=version, release=release, arch=architecture)


def packages(target, version):
    """Every package of TARGET: the archive first, then what nfpm writes for its families."""
    kinds = ["zip" if target["system"] == "Windows" else "tar.gz", "deb", "rpm", "archlinux"]
    return [Package(kind, target[ARCHITECTURE_FIELDS[kind]],
                    file_name(kind, version, target[ARCHITECTURE_FIELDS[kind]]), target)
            for kind in kinds if target[ARCHITECTURE_FIELDS[kind]]]


def all_packages(version):
    return [package for target in targets() for package in packages(target, version)]


def archive_of(target, version):
    """The tarball or zip of TARGET, which holds the program that its other packages hold."""
    return packages(target, version)[0].file


def source_archive(version):
    return f"{NAME}-{version}.tar.gz"


def git_archive(version):
    """git's arguments that write the source archive's tar of HEAD, with modes from the
    commit alone, whatever the user's git configuration says."""
    return ["-c", "core.autocrlf=false", "-c", "tar.umask=022", "archive", "--format=tar",
            f"--prefix={source_archive(version).removesuffix('.tar.gz')}/", "HEAD"]


def sbom(version):
    return f"{NAME}-{version}.spdx.json"


def provenance(version):
    return f"{NAME}-{version}.provenance.json"


CHECKSUMS = "SHA256SUMS"

# The signed site that tools/sign makes, by what each folder or file holds:
# the public key; releases/VERSION/, each release's files with their
# signatures; the apt repository, of one suite and component; the rpm
# repository, one for every CPU (dnf and zypper choose the .rpm of theirs);
# arch/ARCH/, the pacman repository of each Arch architecture, as pacman's
# Server = .../$arch finds it. The README's instructions and
# docs/releases.md's table are held to it (tests/check_docs.py).
SITE = {"key": "addints.asc", "releases": "releases", "apt": "apt", "rpm": "rpm", "arch": "arch"}
APT_SUITE = "stable"
APT_COMPONENT = "main"


def release_files(version):
    """Every file of dist/, sorted."""
    return sorted([*(package.file for package in all_packages(version)), source_archive(version),
                   sbom(version), provenance(version), CHECKSUMS])


# An entry of CHANGELOG.md: its heading, then its notes, each a "- " line
# and the lines indented under it. nfpm writes each note on one line of the
# .deb's changelog, after "  * ", and lintian wants its lines within 80.
NOTE_WIDTH = 76
HEADING = re.compile(r"^## (\S+) \((\d{4}-\d{2}-\d{2})\)$")


def changelog_entries(text):
    """(version, date, notes) of each entry of TEXT, in its order, newest first."""
    entries = []
    for line in text.splitlines():
        heading = HEADING.match(line)
        if line.startswith("## ") and not heading:
            raise SystemExit(f"release_files.py: CHANGELOG.md: {line!r} is no '## VERSION (YYYY-MM-DD)' heading")
        if heading and any(entry[0] == heading[1] for entry in entries):
            raise SystemExit(f"release_files.py: CHANGELOG.md has two entries for {heading[1]}")
        if heading:
            entries.append((heading[1], heading[2], []))
        elif entries and line.startswith("- "):
            entries[-1][2].append(line[2:].strip())
        elif entries and entries[-1][2] and line.startswith("  ") and line.strip():
            entries[-1][2][-1] += " " + line.strip()
    return entries


def changelog(version, text):
    """The entries of TEXT from VERSION's down, in the format of chglog, which nfpm reads: the
    .rpm's %changelog and the .deb's changelog.Debian.gz are written from it."""
    entries = changelog_entries(text)
    versions = [entry[0] for entry in entries]
    if version not in versions:
        raise SystemExit(f"release_files.py: CHANGELOG.md has no entry for {version}: add its notes, newest first")
    # Strictly: lintian's latest-debian-changelog-entry-without-new-date is an
    # error, and the .deb's entries carry the day alone.
    dates = [entry[1] for entry in entries]
    if any(newer <= older for newer, older in zip(dates, dates[1:])):
        raise SystemExit("release_files.py: CHANGELOG.md's dates must fall from each entry to the one below it")
    lines = []
    for listed, date, notes in entries[versions.index(version):]:
        long = [note for note in notes if len(note) > NOTE_WIDTH]
        if long:
            raise SystemExit(f"release_files.py: CHANGELOG.md, {listed}: a note longer than {NOTE_WIDTH}"
                             f" characters, which the .deb's changelog would not wrap: {long[0]!r}")
        lines += [f"- semver: {listed}-{RELEASE}",
                  f"  date: {date}T00:00:00Z",
                  f"  packager: {MAINTAINER}",
                  "  deb:",
                  "    urgency: medium",
                  "    distributions: [unstable]",
                  "  changes:",
                  *(f"    - note: {json.dumps(note)}" for note in notes)]
    return "\n".join(lines) + "\n"


def main(argv):
    if argv[:1] == ["packages"] and len(argv) in (2, 3):
        chosen = [t for t in targets() if len(argv) == 2 or t["preset"] == argv[2]]
        if not chosen:
            raise SystemExit(f"release_files.py: no target has the preset {argv[2]}")
        for target in chosen:
            for package in packages(target, argv[1]):
                print(package.kind, package.architecture, package.file)
    elif argv[:1] == ["nfpm-config"] and len(argv) == 2:
        Path(argv[1]).write_text(nfpm_config(), encoding="utf-8")
    elif argv == ["summary"]:
        print(PACKAGE["summary"])
    elif argv == ["site-layout"]:
        for name, path in [*SITE.items(), ("apt_suite", APT_SUITE), ("apt_component", APT_COMPONENT)]:
            print(f"site_{name}={path}" if name in SITE else f"{name}={path}")
    elif argv == ["native"]:
        print(native_target()["preset"] if native_target() else "")
    elif argv[:1] == ["git-archive"] and len(argv) == 2:
        print(*git_archive(argv[1]), sep="\n")
    elif argv == ["version"]:
        print(version())
    elif argv == ["presets"]:
        print(*(target["preset"] for target in targets()))
    elif argv[:1] == ["source"] and len(argv) == 2:
        print(source_archive(argv[1]))
    elif argv == ["release"]:
        print(RELEASE)
    elif argv[:1] == ["changelog"] and len(argv) == 3:
        text = (ROOT / "CHANGELOG.md").read_text(encoding="utf-8")
        Path(argv[2]).write_text(changelog(argv[1], text), encoding="utf-8")
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])

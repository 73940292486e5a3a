#!/usr/bin/env python3
"""The name of every file of a release, chosen here once from each target of
cmake/targets.json, and what the packages say that is not the build's: the
package release number, the maintainer and the changelog. tools/release packs
by these names; the SBOM, the provenance and the checks read them here.

usage: release_files.py plan VERSION
           a line for each package that tools/release packs (plan(), below)
       release_files.py nfpm-configs
           each nfpm description of KINDS filled in from packaging/package.json,
           into build/
       release_files.py paths
           the names of SHA256SUMS and the manifest, and the paths of the build's
           records, as shell assignments
       release_files.py top-folder ARCHIVE
           the folder that ARCHIVE (a tarball, a zip or the source archive) unpacks into
       release_files.py presets
           the preset of each target of the release
       release_files.py version
           the version that CMakeLists.txt's project() sets
       release_files.py native
           the preset of the target that this machine runs itself, if any
       release_files.py summary
           the packages' one-line summary
       release_files.py site-layout
           the signed site's layout, as shell assignments (site_key=... and so on,
           and site_top, an array of the names at its top)
       release_files.py publish-order SITE FOLDER
           the files of SITE, a site that tools/sign made, in the order of their
           upload (PUBLISH_ORDER): a list for each stage in FOLDER, named
           NUMBER-STAGE, a path from SITE's top a line; fails, naming it, on a
           file of no stage
       release_files.py source VERSION
           the source archive's name
       release_files.py git-archive VERSION
           git's arguments, one a line, that write the source archive's tar
       release_files.py release
           the package release number
       release_files.py changelog VERSION OUTPUT
           the changelog that nfpm writes into the .deb and the .rpm: every
           entry of CHANGELOG.md from VERSION's down, in nfpm's format; fails,
           saying so, when VERSION has no entry
"""

import fnmatch
import json
import os
import re
import sys
from dataclasses import dataclass
from pathlib import Path

import signing_keys

ROOT = Path(__file__).resolve().parent.parent
NAME = "addints"
# What the packages say of addints, each written once.
PACKAGE = json.loads((ROOT / "packaging/package.json").read_text(encoding="utf-8"))
MAINTAINER = PACKAGE["maintainer"]
# Who publishes it, without the address: the SBOM's supplier, the MSI's publisher.
MAINTAINER_NAME = MAINTAINER.split(" <")[0]


def capitalized(phrase):
    return phrase[:1].upper() + phrase[1:]


def nfpm_config(description="packaging/nfpm.yaml.in", keys=None):
    """An nfpm DESCRIPTION (a kind's, of KINDS) with its @FIELD@s filled in from
    packaging/package.json, and from the release's KEYS (fingerprints; packaging/keys/'s
    where not given)."""
    text = (ROOT / description).read_text(encoding="utf-8")
    fields = {"MAINTAINER": json.dumps(MAINTAINER), "HOMEPAGE": json.dumps(PACKAGE["homepage"]),
              "SUMMARY": PACKAGE["summary"], "DESCRIPTION": "\n  ".join(PACKAGE["description"]),
              "CAPITALIZED_SUMMARY": json.dumps(capitalized(PACKAGE["summary"])),
              "RPM_KEY_FILES": rpm_key_files(release_keys() if keys is None else keys)}
    for name, value in fields.items():
        text = text.replace(f"@{name}@", value)
    unfilled = re.findall(r"@[A-Z_]+@", text)
    if unfilled:
        raise SystemExit(f"release_files.py: {description} has fields that it does not fill: {unfilled}")
    return text


def rpm_key_files(keys):
    """nfpm's contents entries of the rpm keyring package's KEYS (fingerprints): a file of
    each, as packaging/signing_keys.py stages it (the rpm family's repository files name
    them)."""
    return "\n".join(f"  - {{src: build/keyring/{name}, dst: {signing_keys.RPM_KEY_FOLDER}/{name}, packager: rpm,"
                     " file_info: {mode: 0o644}}" for name in map(signing_keys.rpm_key_file, keys))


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
    ADDINTS_TARGETS names (a release of fewer, which the manifest then lists, and tools/sign
    refuses without --allow-incomplete)."""
    every = every_target()
    chosen = os.environ.get("ADDINTS_TARGETS", "").split()
    unknown = sorted(set(chosen) - {target["preset"] for target in every})
    if unknown:
        raise SystemExit(f"release_files.py: ADDINTS_TARGETS names no target {' '.join(unknown)}")
    return [target for target in every if not chosen or target["preset"] in chosen]


# Each kind of package, one entry: the file's name, its family's own pattern;
# how the CPU is named, by the field of a target that names it for that
# family (cpu_field) or, for a package that holds no program and serves every
# CPU, the family's word for any (any_cpu), packed once for the release; the
# systems whose targets it is packed for; the package's name; its family
# (deb, rpm, archlinux: nfpm's packager, whose manager installs it; tar.gz,
# zip: an archive that unpacks anywhere; msi: Windows Installer's, which
# packaging/msi.py writes; wheel: pip's, which packaging/wheels.py writes);
# the nfpm description that it is packed from, which also says what it
# holds; where it holds the program (an archive's below its top folder, an
# MSI's in its install folder; {name}, {version} and {exe}, the program's
# suffix on its system, filled in), or None; where it holds the release's
# public keys (a keyring package: fnmatch's pattern of the files, from its
# top), or None, packed only where packaging/keys/ holds a key; and the
# site's repository that serves it, or None. tools/release packs by it, the
# manifest names each file's kind from it, and the SBOM, the checks and
# tools/sign read it.
@dataclass(frozen=True)
class Kind:
    file: str
    family: str
    package: str = NAME
    cpu_field: str = None
    any_cpu: str = None
    systems: tuple = ("Linux",)
    description: str = None
    program: str = None
    key_files: str = None
    repository: str = None


# A wheel's Python and ABI tags: any Python 3, since nothing in it is Python.
WHEEL_TAGS = "py3-none"


def wheel_folders(version):
    """A wheel's folders, by the fields of their names in wheels.py's LAYOUT: what it
    installs beside the Python library (data), and its metadata (info)."""
    return {"data": f"{NAME}-{version}.data", "info": f"{NAME}-{version}.dist-info"}


# Each package manager's pattern of a file's name, which every kind of its family takes.
FAMILY_FILES = {"deb": "{name}_{version}-{release}_{arch}.deb", "rpm": "{name}-{version}-{release}.{arch}.rpm",
                "archlinux": "{name}-{version}-{release}-{arch}.pkg.tar.zst"}

KINDS = {
    "tar.gz": Kind("{name}-{version}-{arch}.tar.gz", "tar.gz", cpu_field="package", program="bin/addints"),
    "zip": Kind("{name}-{version}-{arch}.zip", "zip", cpu_field="package", systems=("Windows",),
                program="addints.exe"),
    "msi": Kind("{name}-{version}-{arch}.msi", "msi", cpu_field="package", systems=("Windows",),
                program="addints.exe"),
    "deb": Kind(FAMILY_FILES["deb"], "deb", cpu_field="debian",
                description="packaging/nfpm.yaml.in", program="usr/bin/addints", repository="apt"),
    "rpm": Kind(FAMILY_FILES["rpm"], "rpm", cpu_field="rpm",
                description="packaging/nfpm.yaml.in", program="usr/bin/addints", repository="rpm"),
    "archlinux": Kind(FAMILY_FILES["archlinux"], "archlinux", cpu_field="arch_linux",
                      description="packaging/nfpm.yaml.in", program="usr/bin/addints", repository="arch"),
    # The keyring packages.
    "deb-keyring": Kind(FAMILY_FILES["deb"], "deb", package="addints-archive-keyring",
                        any_cpu="all", description="packaging/keyring.yaml.in",
                        key_files="usr/share/keyrings/addints-archive-keyring.gpg", repository="apt"),
    "rpm-release": Kind(FAMILY_FILES["rpm"], "rpm", package="addints-release", any_cpu="noarch",
                        description="packaging/keyring.yaml.in", key_files="etc/pki/rpm-gpg/RPM-GPG-KEY-addints-*",
                        repository="rpm"),
    "archlinux-keyring": Kind(FAMILY_FILES["archlinux"], "archlinux", package="addints-keyring",
                              any_cpu="any", description="packaging/keyring.yaml.in",
                              key_files="usr/share/keyrings/addints-keyring.gpg", repository="arch"),
    "wheel": Kind("{name}-{version}-" + WHEEL_TAGS + "-{arch}.whl", "wheel", cpu_field="wheel",
                  systems=("Linux", "Windows"), program="{name}-{version}.data/scripts/addints{exe}",
                  repository="pip"),
}
# The families that an archive is of: it unpacks into a folder named after it.
ARCHIVES = ("tar.gz", "zip")


@dataclass(frozen=True)
class Package:
    kind: str           # its entry of KINDS
    architecture: str   # its family's name for the target's CPU, or for any CPU
    file: str
    target: dict        # the target whose program it holds, or None

    @property
    def entry(self):
        return KINDS[self.kind]


# The suffix of a program's file on each system: a kind's {exe}, for a kind
# packed for both.
EXECUTABLE_SUFFIX = {"Linux": "", "Windows": ".exe"}


def program_path(package, version):
    """Where PACKAGE (a Package) holds its program, from the top of what it unpacks into,
    or None."""
    inside = package.entry.program
    if not inside:
        return None
    inside = inside.format(name=package.entry.package, version=version,
                           exe=EXECUTABLE_SUFFIX[package.target["system"]])
    if package.entry.family in ARCHIVES:
        inside = f"{top_folder(package.file)}/{inside}"
    return inside


def file_name(kind, version, architecture, release=RELEASE):
    return KINDS[kind].file.format(name=KINDS[kind].package, version=version, release=release, arch=architecture)


def packages(target, version):
    """Every package that holds the program of TARGET, its archive first."""
    return [Package(kind, target[entry.cpu_field], file_name(kind, version, target[entry.cpu_field]), target)
            for kind, entry in sorted(KINDS.items(), key=lambda item: item[1].family not in ARCHIVES)
            if entry.cpu_field and target["system"] in entry.systems and target[entry.cpu_field]]


def any_cpu_packages(version, chosen, keys):
    """Every package that serves any CPU, packed once for a release of the targets CHOSEN
    where one of them is of a system that it is for; a keyring package where the release
    has KEYS (fingerprints)."""
    return [Package(kind, entry.any_cpu, file_name(kind, version, entry.any_cpu), None)
            for kind, entry in KINDS.items()
            if entry.any_cpu and any(target["system"] in entry.systems for target in chosen)
            and (keys or not entry.key_files)]


def release_keys():
    """The fingerprints of the release's public keys, as packaging/keys/ holds them."""
    return [key for key, _, _ in signing_keys.committed()]


def all_packages(version, chosen=None, keys=None):
    """Every package of the release's targets, or of the targets CHOSEN, with the keyring
    packages of the release's keys, or of KEYS."""
    chosen = targets() if chosen is None else chosen
    keys = release_keys() if keys is None else keys
    return [package for target in chosen for package in packages(target, version)] + any_cpu_packages(
        version, chosen, keys)


def top_folder(archive):
    """The folder that an archive, the source archive too, unpacks into: named after it."""
    return re.sub(r"\.(tar\.gz|zip)$", "", Path(archive).name)


def source_archive(version):
    return f"{NAME}-{version}.tar.gz"


def git_archive(version, commit="HEAD"):
    """git's arguments that write the source archive's tar of COMMIT, with modes from the
    commit alone, whatever the user's git configuration says."""
    return ["-c", "core.autocrlf=false", "-c", "tar.umask=022", "archive", "--format=tar",
            f"--prefix={top_folder(source_archive(version))}/", commit]


def sbom(version):
    return f"{NAME}-{version}.spdx.json"


def provenance(version):
    return f"{NAME}-{version}.provenance.json"


CHECKSUMS = "SHA256SUMS"
# What the release is, by kind and target, for every later step: the manifest
# (manifest.py writes and reads it).
MANIFEST = "manifest.json"

# The build's own testimony, which tools/release leaves in the checkout for
# tools/check to hold the manifest to: the programs that passed the suite (a
# sha256sum line of PRESET/PROGRAM each), and pip's report of each pinned
# tool that the build ran.
TESTED_PROGRAMS = "build/tested-programs.sha256"
PINNED_TOOLS_REPORTS = "build/pinned-tools"

# The signed site that tools/sign makes, by what each folder or file holds:
# the public key; releases/VERSION/, each release's files with their
# signatures; the apt repository, of one suite and component; the rpm
# repository, one for every CPU (dnf and zypper choose the .rpm of theirs);
# arch/ARCH/, the pacman repository of each Arch architecture, as pacman's
# Server = .../$arch finds it; simple/, pip's index of every version's
# wheels (PEP 503), which links to them in releases/. The README's instructions and
# docs/releases.md's table are held to it (tests/check_docs.py).
SITE = {"key": "addints.asc", "releases": "releases", "apt": "apt", "rpm": "rpm", "arch": "arch", "pip": "simple"}
APT_SUITE = "stable"
APT_COMPONENT = "main"
# The apt suite's Release and its signed forms, which apt reads first and
# tools/sign --refresh alone rewrites.
APT_RELEASE_FILES = ("Release", "InRelease", "Release.gpg")

# The order in which a site's files reach the web server (tools/publish), so
# that no client meets an index that names a file not yet there: what the
# indexes name first (the packages, the releases' folders, every file named
# by its hash, which a new one never overwrites); then apt's indexes at their
# plain paths; then each repository's signed top file, with its signature,
# which the client reads first. Each stage: its name and the patterns of its
# files (fnmatch's, whose * spans folders), from the site's top; a file is of
# the first stage that it matches. What the site no longer holds is removed
# from the server after the last stage.
PUBLISH_ORDER = [
    ("files", [SITE["key"], f"{SITE['releases']}/*", f"{SITE['apt']}/pool/*", f"{SITE['apt']}/dists/*/by-hash/*",
               f"{SITE['rpm']}/*.rpm", f"{SITE['rpm']}/repodata/*-*.xml.gz",
               f"{SITE['arch']}/*/*.pkg.tar.zst", f"{SITE['arch']}/*/*.pkg.tar.zst.sig"]),
    ("apt-indexes", [f"{SITE['apt']}/dists/*/Packages", f"{SITE['apt']}/dists/*/Packages.gz"]),
    ("apt-release", [f"{SITE['apt']}/dists/*/{name}" for name in APT_RELEASE_FILES]),
    ("rpm-repomd", [f"{SITE['rpm']}/repodata/repomd.xml{suffix}" for suffix in ("", ".asc", ".key")]),
    ("pacman-databases", [f"{SITE['arch']}/*/addints.{name}*" for name in ("db", "files")]),
    ("pip-index", [f"{SITE['pip']}/*"]),
]


def publish_order(site):
    """The files of SITE by the stage of PUBLISH_ORDER that uploads them."""
    stages = {name: [] for name, _ in PUBLISH_ORDER}
    for path in sorted(path.relative_to(site).as_posix() for path in site.rglob("*") if not path.is_dir()):
        stage = next((name for name, patterns in PUBLISH_ORDER
                      if any(fnmatch.fnmatchcase(path, pattern) for pattern in patterns)), None)
        if stage is None:
            raise SystemExit(f"release_files.py: {site}/{path} is of no stage of PUBLISH_ORDER,"
                             " which would leave its upload's time to chance")
        stages[stage].append(path)
    return stages


def built_config(description):
    """Where tools/release writes the filled-in nfpm DESCRIPTION, for nfpm to read."""
    return f"build/{Path(description).name.removesuffix('.in')}"


def plan(version):
    """What tools/release packs, a line each: the kind, the family, the CPU's name, the
    file, the preset of the build tree that it is packed from (for a package of any CPU,
    the first target of its system), the nfpm configuration, or -, and the package's name."""
    chosen = targets()
    lines = []
    for package in all_packages(version):
        target = package.target or next(t for t in chosen if t["system"] in package.entry.systems)
        config = built_config(package.entry.description) if package.entry.description else "-"
        lines.append(f"{package.kind} {package.entry.family} {package.architecture} {package.file}"
                     f" {target['preset']} {config} {package.entry.package}")
    return lines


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
    if argv[:1] == ["plan"] and len(argv) == 2:
        print(*plan(argv[1]), sep="\n")
    elif argv == ["nfpm-configs"]:
        for description in sorted({kind.description for kind in KINDS.values() if kind.description}):
            (ROOT / built_config(description)).write_text(nfpm_config(description), encoding="utf-8")
    elif argv == ["paths"]:
        for name, path in (("checksums", CHECKSUMS), ("manifest", MANIFEST), ("tested_programs", TESTED_PROGRAMS),
                           ("pinned_tools_reports", PINNED_TOOLS_REPORTS)):
            print(f"{name}={path}")
    elif argv[:1] == ["top-folder"] and len(argv) == 2:
        print(top_folder(argv[1]))
    elif argv == ["summary"]:
        print(PACKAGE["summary"])
    elif argv == ["site-layout"]:
        for name, path in [*SITE.items(), ("apt_suite", APT_SUITE), ("apt_component", APT_COMPONENT)]:
            print(f"site_{name}={path}" if name in SITE else f"{name}={path}")
        print(f"site_top=({' '.join(SITE.values())})")
    elif argv == ["native"]:
        print(native_target()["preset"] if native_target() else "")
    elif argv[:1] == ["git-archive"] and len(argv) == 2:
        print(*git_archive(argv[1]), sep="\n")
    elif argv == ["version"]:
        print(version())
    elif argv == ["presets"]:
        print(*(target["preset"] for target in targets()))
    elif argv[:1] == ["publish-order"] and len(argv) == 3:
        folder = Path(argv[2])
        for number, (stage, paths) in enumerate(publish_order(Path(argv[1])).items(), 1):
            (folder / f"{number:02}-{stage}").write_text("".join(f"{path}\n" for path in paths), encoding="utf-8")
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

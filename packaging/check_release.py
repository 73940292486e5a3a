#!/usr/bin/env python3
"""Checks the release packages as a user meets them.

usage: check_release.py DIST BUILDS ZIG PYSPDXTOOLS ATTESTATION_PYTHON WHEEL_TOOLS
       DIST: the dist/ of a git checkout, whose commit its manifest names
       BUILDS: the checkout's build/, the build trees of the release, each of which names the emulator
       that runs its program here, and the build's records that
       release_files.py names: each program that passed the suite, and the
       pinned tools' reports;
       PYSPDXTOOLS and ATTESTATION_PYTHON: the SPDX tools' validator, and a
       Python with the in-toto attestation bindings; WHEEL_TOOLS: the folder
       of check-wheel-contents, twine and auditwheel
       (as root: it installs and purges the .deb, and makes mount namespaces;
       with a Python that has pefile and yaml)

The manifest must describe the folder, name each file as release_files.py's
kinds name it for the manifest's targets, and hold each program that passed
the suite, and nothing else, as the program of its target's packages. Every
package must ship the very program that the manifest says it holds. Every
package is unpacked, once for every check that reads it, and the program in
it run on a few inputs, under qemu or wine where this machine
cannot run it itself; every Linux program must be statically linked, with
nothing of glibc in it, and every Windows program import only functions that
Windows 10 has; every tarball entry must be owned by 0/0 with no user or group
name, and no zip entry by anyone else; every .deb must name its Debian
architecture, version, maintainer, summary and web page, start its changelog
with its version, hold its tarball's very program and satisfy lintian (one
run each), and the one of this machine's own target, where the release holds
it, must install on this machine, work from PATH with its manual, and purge
cleanly. Every .rpm and Arch package must hold its tarball's very program,
the licence and notices, and say its architecture, licence, version,
packager, summary and web page, the .rpm no build host and a changelog; the
.rpms must satisfy rpmlint. Every .deb, .rpm and Arch package must install
into a scratch root with dpkg, rpm or pacman as on a machine of its CPU, work
there (the whole case table where this machine runs it), verify and be removed
with nothing left. Every MSI must hold its zip's very files, and its tables
and properties must be what packaging/addints.wxs and msi.py say
(check_msi.py; its life under wine takes a next version, which
check_signed.py makes). The source archive must hold what git archive makes
of the commit. A check that cannot even run (an archive that does not unpack, say)
fails as any other. Every package must carry the notices of what its program
embeds, as the pinned zig that built it carries them now, and the SBOM must
satisfy the SPDX tools, hold the checksum of each file beside it and of each
program, and say that each program was built from the source archive. The
provenance must name every other file of the release by its checksum, the
commit, the source archive, and the wheel of each pinned tool that the build
ran, as pip reported installing it. A package that holds no program is
checked for what it holds, its description's files, and installed and
removed as every other. Every wheel must hold its archive's very files where
packaging/wheels.py places them, its program runnable, RECORD last and true,
its metadata and tags as its target's, and pass check-wheel-contents, twine's
check and, where its tags are of a manylinux or musllinux policy, auditwheel's show.
"""

import base64
import contextlib
import email.parser
import fnmatch
import gzip
import hashlib
import io
import json
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from dataclasses import dataclass
from pathlib import Path

import yaml

import check_msi
import embedded
import manifest
import package_files
import release_files
import signing_keys
import wheels
# The test suite's, from tests/ (tools/check puts it on PYTHONPATH).
import harness
from check_imports import import_problems

# A sum, and malformed input that still gives one.
RUNS = [(b"3 4", b"7", 0), (b"abc 5", b"0", 0)]
WINE = ["/usr/lib/wine/wine64"]


ROOT = Path(__file__).resolve().parent.parent
RELEASE = release_files.RELEASE
MAINTAINER = release_files.MAINTAINER


def description(package):
    """What the nfpm description of PACKAGE's kind says, its fields filled in."""
    return yaml.safe_load(release_files.nfpm_config(package.entry.description, package.keys))


def described_files(package):
    """(path, type) of each file and folder that PACKAGE's description puts in it, for its family."""
    return sorted((content["dst"], content.get("type", "")) for content in description(package)["contents"]
                  if content.get("packager") in (None, package.entry.family))


def launcher(builds, preset):
    """What runs a Linux build's program here, as its build tree has it: on the
    plainest core that the build targets, under qemu, or nothing for this CPU."""
    cache = (Path(builds) / preset / "CMakeCache.txt").read_text(encoding="utf-8")
    match = re.search(r"^ADDINTS_TEST_LAUNCHER:STRING=(.*)$", cache, re.MULTILINE)
    return match.group(1).split(";") if match and match.group(1) else []


# What each archive must hold, its program first, by the system it serves.
ARCHIVE_FILES = {"Linux": ["bin/addints", "share/man/man1/addints.1.gz", "LICENSE", "README.md",
                           "THIRD-PARTY-NOTICES"],
                 "Windows": ["addints.exe", "addints.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"]}


@dataclass(frozen=True)
class Shipped:
    """A package of the release, as its manifest lists it: its file there, its target, and
    the release's keys (fingerprints), which a keyring package carries."""
    path: Path
    file: manifest.File
    target: dict
    keys: list

    @property
    def name(self):
        return self.path.name

    @property
    def entry(self):
        return self.file.entry

    @property
    def kind(self):
        return self.file.kind


def shipped_packages(dist, listed):
    targets = {target["preset"]: target for target in release_files.every_target()}
    return [Shipped(Path(dist) / file.name, file, targets.get(file.target), listed.keys)
            for file in listed.packages()]


class Unpacked:
    """Each package unpacked once, for every check that reads it, into a folder of SCRATCH."""

    def __init__(self, scratch):
        self.scratch = Path(scratch)
        self.folders = {}

    def __call__(self, package):
        """The folder that PACKAGE (a path) unpacks into (a .deb's data)."""
        if package.name not in self.folders:
            self.folders[package.name] = package_files.extract(package, self.scratch / package.name)
        return self.folders[package.name]

    def program(self, package):
        """The program that the manifest says the package (Shipped) holds, where it is."""
        return self(package.path) / package.file.program["path"]


def tested_programs(builds):
    """The SHA-256 of each program that passed the suite, by its build's preset, as
    tools/release recorded it (sha256sum's lines, of PRESET/PROGRAM)."""
    record = Path(builds).parent / release_files.TESTED_PROGRAMS
    return {name.split("/")[0]: digest for digest, name in
            (line.split(maxsplit=1) for line in record.read_text(encoding="utf-8").splitlines())}


def check_manifest(dist, listed, tested):
    """The manifest must name each file as the kinds of release_files.py name it for its
    targets, and hold, as each program of a target, the one that passed the suite."""
    chosen = [target for target in release_files.every_target() if target["preset"] in listed.targets]
    version = listed.version
    want = sorted([*((p.file, p.kind, p.target and p.target["preset"], p.architecture)
                     for p in release_files.all_packages(version, chosen, listed.keys)),
                   (release_files.source_archive(version), "source", None, None),
                   (release_files.sbom(version), "sbom", None, None),
                   (release_files.provenance(version), "provenance", None, None)], key=str)
    have = sorted(((f.name, f.kind, f.target, f.architecture) for f in listed.files), key=str)
    problems = [] if have == want else [f"the manifest lists {have}, not {want}"]
    if sorted(tested) != sorted(listed.targets):
        problems.append(f"the manifest's targets are {listed.targets}, and the programs of {sorted(tested)}"
                        " passed the suite")
    for file in listed.files:
        holds = bool(file.entry and file.entry.program)
        if holds != bool(file.program):
            problems.append(f"{file.name}: the manifest says that it holds {file.program}, and its kind"
                            f" {'holds' if holds else 'holds no'} program")
        elif file.program and file.program["sha256"] != tested.get(file.target):
            problems.append(f"{file.name}: the manifest's program (sha256 {file.program['sha256']}) is not the"
                            f" one of {file.target} that passed the suite ({tested.get(file.target)})")
    return problems


def check_holds_keys(package, unpacked):
    """A keyring package must hold the release's keys, as its manifest names them, and no
    other, in the files where its kind holds them."""
    folder = unpacked(package.path)
    found = sorted(path for path in folder.rglob("*") if fnmatch.fnmatchcase(path.relative_to(folder).as_posix(),
                                                                             package.entry.key_files))
    try:
        held = sorted(key for path in found for key in signing_keys.fingerprints(signing_keys.read(path), path.name))
    except SystemExit as refusal:
        return [f"{package.name}: {refusal}"]
    if not found or held != sorted(package.keys):
        return [f"{package.name}: its {package.entry.key_files} hold the keys {held}, not the release's,"
                f" {sorted(package.keys)}"]
    return []


def check_holds_program(package, unpacked):
    """The package's program must be the one that its manifest names."""
    shipped = sha256(unpacked.program(package).read_bytes())
    if shipped != package.file.program["sha256"]:
        return [f"{package.name} holds a program (sha256 {shipped}) other than its manifest's"
                f" (sha256 {package.file.program['sha256']})"]
    return []


def unpack(archive, unpacked):
    top = unpacked(archive) / release_files.top_folder(archive)
    if not top.is_dir():
        raise AssertionError(f"{archive.name} does not unpack into {top.name}/")
    return top


def check_owners(archive):
    """Every tarball entry 0/0 with no names, and no zip entry anyone else's, whoever built it."""
    if archive.name.endswith(".zip"):
        with zipfile.ZipFile(archive) as packed:
            owned = [member.filename for member in packed.infolist()
                     if zip_owner(member.extra) not in (None, (0, 0))]
    else:
        with tarfile.open(archive) as packed:
            owned = [member.name for member in packed.getmembers()
                     if (member.uid, member.gid, member.uname, member.gname) != (0, 0, "", "")]
    return [f"{archive.name}: entries owned by someone: {', '.join(owned)}"] if owned else []


def zip_owner(extra):
    """The (uid, gid) of Info-ZIP's "ux" extra field, or None without one."""
    at = 0
    while at + 4 <= len(extra):
        kind, size = struct.unpack_from("<HH", extra, at)
        if kind == 0x7875:
            uid_size = extra[at + 5]
            gid_size = extra[at + 6 + uid_size]
            uid = int.from_bytes(extra[at + 6:at + 6 + uid_size], "little")
            gid = int.from_bytes(extra[at + 7 + uid_size:at + 7 + uid_size + gid_size], "little")
            return uid, gid
        at += 4 + size
    return None


def check_program(name, command):
    problems = []
    for stdin, stdout, status in RUNS:
        got = harness.run(command, stdin)
        want = harness.Outcome(stdout, b"", status)
        if got != want:
            problems.append(f"{name}: stdin {stdin!r}: want {want}, got {got}")
    return problems


def check_static(name, program):
    """A Linux program must need nothing beside it: no loader, no glibc."""
    problems = []
    kind = subprocess.run(["file", "-b", str(program)], capture_output=True, text=True,
                          check=True).stdout
    if "statically linked" not in kind:
        problems.append(f"{name}: not statically linked: {kind.strip()}")
    if b"GLIBC_" in program.read_bytes():
        problems.append(f"{name}: holds a glibc symbol version (GLIBC_)")
    return problems


def check_archive(archive, launcher, paths, wine_env, zig, unpacked):
    top = unpack(archive, unpacked)
    missing = [path for path in paths if not (top / path).is_file()]
    if missing:
        return [f"{archive.name}: missing {', '.join(missing)}"]
    problems = check_owners(archive)
    problems += check_notices(archive.name, top / paths[-1], zig,
                              "Windows" if launcher == WINE else "Linux")
    for text in (top / path for path in paths if path.endswith(".txt")):
        data = text.read_bytes()
        if data.count(b"\n") != data.count(b"\r\n") or not data.endswith(b"\r\n"):
            problems.append(f"{archive.name}: {text.name} has line ends other than CR LF")
    program = top / paths[0]
    if launcher == WINE:
        launcher = ["env", *wine_env, *launcher]
        problems += [f"{archive.name}: {problem}" for problem in import_problems(program)]
    else:
        problems += check_static(archive.name, program)
    return problems + check_program(archive.name, [*launcher, str(program)])


@contextlib.contextmanager
def wine_prefix():
    """A wine prefix of the check's own, made before the checked runs."""
    with tempfile.TemporaryDirectory() as prefix:
        env = [f"WINEPREFIX={prefix}", "WINEDEBUG=-all"]
        # Its first start sets the prefix up, says so on stderr and leaves
        # services that keep the caller's pipes open: keep that out of the runs.
        subprocess.run(["env", *env, *WINE, "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        try:
            yield env
        finally:
            subprocess.run(["env", *env, "/usr/lib/wine/wineserver", "-k"], check=False)


def check_installable_program(package, tarball, unpacked):
    """A .deb's, .rpm's or Arch package's program must be static, and the very file of the
    tarball's."""
    program = unpacked.program(package)
    problems = check_static(package.name, program)
    if program.read_bytes() != unpacked.program(tarball).read_bytes():
        problems.append(f"{package.name}: its program is not the one in {tarball.name}")
    return problems


def check_licence_files(package, zig, unpacked):
    """An .rpm or Arch package keeps the licence, and where it holds a program the notices
    of what that embeds, where Fedora and Arch look."""
    folder = unpacked(package.path) / f"usr/share/licenses/{package.entry.package}"
    wanted = ["LICENSE", *(["THIRD-PARTY-NOTICES"] if package.file.program else [])]
    if not all((folder / name).is_file() for name in wanted):
        return [f"{package.name}: not each of {', '.join(wanted)} in /{folder.relative_to(unpacked(package.path))}"]
    problems = check_notices(package.name, folder / wanted[-1], zig, "Linux") if package.file.program else []
    if (folder / "LICENSE").read_bytes() != (ROOT / "LICENSE").read_bytes():
        problems.append(f"{package.name}: its LICENSE is not the project's")
    return problems


def query(rpm, query_format):
    return subprocess.run(["rpm", "-qp", "--qf", query_format, str(rpm)], capture_output=True,
                          text=True, check=True).stdout


def licence_of(package, zig):
    """The SPDX expression of what PACKAGE holds: with a program, what that embeds too."""
    return embedded.licence(zig, "Linux") if package.file.program else embedded.OWN_LICENCE


# How rpm marks a file of each type that nfpm's contents give.
RPM_FLAGS = {"doc": "d", "license": "l", "config|noreplace": "cn"}


def check_rpm_header(rpm, version, zig, unpacked):
    """What rpm says of the .rpm: its architecture and licence, no build host, its files
    marked as rpmbuild would mark them, and a changelog."""
    said = description(rpm)
    fields = {"name": (query(rpm.path, "%{NAME}"), rpm.entry.package),
              "architecture": (query(rpm.path, "%{ARCH}"), rpm.file.architecture),
              "licence": (query(rpm.path, "%{LICENSE}"), licence_of(rpm, zig)),
              # As nfpm's configuration gives it, rather than the machine's name.
              "build host": (query(rpm.path, "%{BUILDHOST}"), said["rpm"]["buildhost"]),
              "version": (query(rpm.path, "%{VERSION}-%{RELEASE}"), f"{version}-{RELEASE}"),
              "packager": (query(rpm.path, "%{PACKAGER}"), MAINTAINER),
              "summary": (query(rpm.path, "%{SUMMARY}"), said["rpm"]["summary"]),
              "web page": (query(rpm.path, "%{URL}"), said["homepage"] or "(none)")}
    problems = [f"{rpm.name}: its {name} is {got!r}, not {want!r}"
                for name, (got, want) in fields.items() if got != want]
    files = query(rpm.path, "[%{FILENAMES} %{FILEFLAGS:fflags}\n]").splitlines()
    want = [f"{path} {RPM_FLAGS.get(kind, '')}" for path, kind in described_files(rpm)]
    if files != want:
        problems.append(f"{rpm.name}: holds {files}, not {want}")
    changelog = subprocess.run(["rpm", "-qp", "--changelog", str(rpm.path)], capture_output=True,
                               text=True, check=True).stdout
    if f"> - {version}-{RELEASE}\n" not in changelog:
        problems.append(f"{rpm.name}: its changelog has no entry for {version}-{RELEASE}")
    return problems


def check_deb_control(deb, version, zig, unpacked):
    """What dpkg says of the .deb: its name, architecture, version, maintainer, summary and
    web page, and the changelog's entry for the version, Debian's own format."""
    said = description(deb)
    fields = subprocess.run(["dpkg-deb", "-f", str(deb.path), "Package", "Architecture", "Version", "Maintainer",
                             "Homepage", "Description"], capture_output=True, text=True, check=True).stdout
    got = dict(line.split(": ", 1) for line in fields.splitlines() if ": " in line and not line.startswith(" "))
    want = {"Package": deb.entry.package, "Architecture": deb.file.architecture, "Version": f"{version}-{RELEASE}",
            "Maintainer": MAINTAINER, "Homepage": said["homepage"] or None,
            "Description": said["description"].splitlines()[0]}
    problems = [f"{deb.name}: its {key} is {got.get(key)!r}, not {value!r}"
                for key, value in want.items() if got.get(key) != value]
    changelog = gzip.decompress((unpacked(deb.path) / f"usr/share/doc/{deb.entry.package}/changelog.Debian.gz")
                                .read_bytes()).decode()
    if not changelog.startswith(f"{deb.entry.package} ({version}-{RELEASE}) "):
        problems.append(f"{deb.name}: its changelog does not start with {version}-{RELEASE}:\n{changelog}")
    return problems


def check_arch_package_info(package, version, zig, unpacked):
    """What pacman reads of the Arch package: its architecture, licence, version and packager."""
    said = description(package)
    info = dict(line.split(" = ", 1) for line in (unpacked(package.path) / ".PKGINFO").read_text().splitlines()
                if " = " in line)
    want = {"arch": package.file.architecture, "license": licence_of(package, zig),
            "pkgver": f"{version}-{RELEASE}", "pkgname": package.entry.package, "packager": MAINTAINER,
            "pkgdesc": " ".join(said["description"].splitlines()), "url": said["homepage"] or None}
    return [f"{package.name}: .PKGINFO says {key} = {info.get(key)!r}, not {value!r}"
            for key, value in want.items() if info.get(key) != value]


def rpmlint(rpm):
    # Waivers, each with its reason, are in the packaging's own configuration;
    # that for the missing web address only while packaging/package.json names none.
    text = (ROOT / "packaging/rpmlint.toml").read_text(encoding="utf-8")
    if not release_files.PACKAGE["homepage"]:
        text = text.replace("Filters = [\n", 'Filters = [\n    # packaging/package.json names no web page.\n    "no-url-tag",\n', 1)
    with tempfile.NamedTemporaryFile("w", suffix=".toml") as settings:
        settings.write(text)
        settings.flush()
        verdict = subprocess.run(["rpmlint", "-c", settings.name, str(rpm)], capture_output=True, text=True)
    print(f"rpmlint {rpm.name}:\n{verdict.stdout}".rstrip())
    if verdict.returncode != 0 or " 0 errors, 0 warnings" not in verdict.stdout:
        return [f"{rpm.name}: rpmlint failed:\n{verdict.stdout}{verdict.stderr}".rstrip()]
    return []


def rpm_as_on(platform, root, *args):
    """rpm on the scratch ROOT, as on a machine of PLATFORM (an rpm architecture): in a
    mount namespace of its own, where /etc/rpm/platform names it."""
    with tempfile.TemporaryDirectory() as overlay:
        (Path(overlay) / "upper/rpm").mkdir(parents=True)
        (Path(overlay) / "work").mkdir()
        (Path(overlay) / "upper/rpm/platform").write_text(f"{platform}-redhat-linux\n")
        script = ('mount -t overlay overlay -o "lowerdir=/etc,upperdir=$0/upper,workdir=$0/work" /etc'
                  ' && exec "$@"')
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                               overlay, "rpm", "--root", str(root), "--dbpath", "/var/lib/rpm", *args],
                              capture_output=True, text=True)


def pacman_as_on(architecture, root, *args):
    """pacman on the scratch ROOT, as on an Arch port's machine of ARCHITECTURE, with the
    settings that the port's pacman.conf gives local packages."""
    (Path(root) / "var/lib/pacman").mkdir(parents=True, exist_ok=True)
    # Where a root's own pacman keeps it.
    config = Path(root) / "etc/pacman.conf"
    config.parent.mkdir(exist_ok=True)
    config.write_text(f"[options]\nArchitecture = {architecture}\nLocalFileSigLevel = Optional\n")
    return subprocess.run(["pacman", "--root", str(root), "--dbpath", f"{root}/var/lib/pacman",
                           "--config", str(config), "--noconfirm", *args], capture_output=True, text=True)


def dpkg_as_on(architecture, root, *args):
    """dpkg on the scratch ROOT, whose database takes packages of ARCHITECTURE: as a
    foreign architecture where it is not this machine's."""
    database = Path(root) / "var/lib/dpkg"
    if not database.exists():
        for folder in ("info", "updates"):
            (database / folder).mkdir(parents=True)
        for file in ("status", "available"):
            (database / file).touch()
        native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                                check=True).stdout.strip()
        if architecture != native:
            subprocess.run(["dpkg", f"--root={root}", "--add-architecture", architecture], check=True)
    return subprocess.run(["dpkg", f"--root={root}", *args], capture_output=True, text=True)


def use_installed(name, root, launcher, whole_table, program="usr/bin/addints",
                  manual="usr/share/man/man1/addints.1.gz"):
    """Runs what a package installed into ROOT, the PROGRAM there, whose MANUAL must be there
    too: through the whole case table, or on a few inputs."""
    program = Path(root) / program
    problems = [] if (Path(root) / manual).is_file() else [f"{name}: installed no manual"]
    if not whole_table:
        return problems + check_program(f"{name}, installed", [*launcher, str(program)])
    cases = subprocess.run([sys.executable, str(ROOT / "tests/run_cases.py"), str(ROOT / "tests/cases.txt"),
                            "--", *launcher, str(program)], capture_output=True, text=True)
    if cases.returncode != 0:
        problems.append(f"{name}: the case table fails on what it installed:\n{cases.stdout}"
                        f"{cases.stderr}".rstrip())
    return problems


def leftovers(name, root, kept):
    """Whatever is left in ROOT after a removal but the package manager's own files, KEPT."""
    left = [path.relative_to(root).as_posix() for path in Path(root).rglob("*")
            if not path.is_dir()
            and not any(Path(root) / own in (path, *path.parents) for own in kept)]
    return [f"{name}: left after removal: {', '.join(left)}"] if left else []


def step_failed(name, step, result):
    return [f"{name}: {step} failed:\n{result.stdout}{result.stderr}".rstrip()] if result.returncode else []


# Each package manager on a scratch root: how it is run, as on a machine of a
# CPU; what it is asked to install, verify and remove the package; whether a
# verification found all well; and its own files in the root (its database).
DPKG = {"run": dpkg_as_on, "install": ["-i"], "verify": ["--verify"], "remove": ["--purge"],
        "all_well": lambda said: not said, "kept": ["var/lib/dpkg"]}
RPM = {"run": rpm_as_on, "install": ["-i"], "verify": ["-V"], "remove": ["-e"],
       "all_well": lambda said: not said, "kept": ["var/lib/rpm"]}
PACMAN = {"run": pacman_as_on, "install": ["-U"], "verify": ["-Qkk"], "remove": ["-R"],
          "all_well": lambda said: " 0 altered files" in said, "kept": ["var/lib/pacman", "etc/pacman.conf"]}


def install_use_remove(package, manager, machine, launcher):
    """Installs PACKAGE (Shipped) into a scratch root with its package MANAGER, as on
    MACHINE; finds there each file that its description lists; uses its program, where it
    holds one (the whole case table where this machine runs it without LAUNCHER); verifies
    its files, removes it and looks for leftovers."""
    run, name = manager["run"], package.entry.package
    with tempfile.TemporaryDirectory() as root:
        installed = run(machine, root, *manager["install"], str(package.path))
        problems = step_failed(package.name, f"installing as on {machine}", installed)
        if installed.returncode:
            return problems
        missing = [path for path, _ in described_files(package) if not os.path.lexists(root + path)]
        if missing:
            problems.append(f"{package.name}: installed none of {', '.join(missing)}")
        if package.file.program:
            problems += use_installed(package.name, root, launcher, not launcher)
        verified = run(machine, root, *manager["verify"], name)
        problems += step_failed(package.name, " ".join([*manager["verify"], name]), verified)
        if not manager["all_well"](verified.stdout):
            problems.append(f"{package.name}: {' '.join([*manager['verify'], name])}: {verified.stdout}")
        problems += step_failed(package.name, " ".join([*manager["remove"], name]),
                                run(machine, root, *manager["remove"], name))
        return problems + leftovers(package.name, root, manager["kept"])


def check_notices(name, notices, zig, system):
    """The notices must be what the toolchain carries now, and end lines as their platform does."""
    want = embedded.notices(zig, system)
    if system == "Windows":
        want = want.replace("\n", "\r\n")
    if notices.read_bytes() != want.encode():
        return [f"{name}: {notices.name} is not what zig {embedded.zig_release(zig)} carries"
                " (regenerate with packaging/embedded.py)"]
    return []


def check_deb_copyright(deb, zig, unpacked):
    """debian/copyright must hold the stanza and licences of what the program embeds."""
    text = (unpacked(deb.path) / f"usr/share/doc/{deb.entry.package}/copyright").read_text(encoding="utf-8")
    if not deb.file.program:
        # Its own licence alone, as debian/copyright.in gives it.
        return [] if "License: Expat\n" in text else [f"{deb.name}: its copyright file"
                                                                      " gives no Expat (MIT) licence"]
    holder = re.search(r"^Copyright: (.*)$", text, re.MULTILINE).group(1)
    wanted = [embedded.debian_files(zig, holder).strip(), embedded.debian_licenses(zig).strip()]
    if not all(part in text for part in wanted):
        return [f"{deb.name}: its copyright file lacks the embedded components' stanzas, or"
                f" holds stale ones, for zig {embedded.zig_release(zig)}"]
    return []


def check_source_archive(archive, checkout, version, commit):
    """The source archive must hold what git archive makes of the commit (its tracked files,
    packaging/source-commit filled in), under addints-VERSION/, all of the commit's time."""
    made = subprocess.run(["git", "-C", str(checkout), *release_files.git_archive(version, commit)],
                          stdout=subprocess.PIPE, check=True).stdout
    epoch = int(subprocess.run(["git", "-C", str(checkout), "log", "-1", "--format=%ct", commit],
                               capture_output=True, text=True, check=True).stdout)

    def files(tar):
        return {member.name: (bool(member.mode & 0o100), tar.extractfile(member).read())
                for member in tar.getmembers() if member.isfile()}

    with tarfile.open(archive) as ours, tarfile.open(fileobj=io.BytesIO(made)) as git:
        have, want = files(ours), files(git)
        stamped = {member.mtime for member in ours.getmembers()}
    problems = []
    if set(have) != set(want):
        problems.append(f"{archive.name}: holds {sorted(set(have) - set(want))} beyond the commit's"
                        f" files, and lacks {sorted(set(want) - set(have))}")
    differ = sorted(name for name in set(have) & set(want) if have[name] != want[name])
    if differ:
        problems.append(f"{archive.name}: content or executable bit differs from the commit's: {differ}")
    if stamped != {epoch}:
        problems.append(f"{archive.name}: times {sorted(stamped)}, not the commit's {epoch}")
    return problems


def check_sbom(dist, sbom_path, validator, listed, unpacked):
    """The SPDX tools must accept the SBOM, which must describe the manifest's packages and
    source archive with their checksums, and the program of each that holds one."""
    verdict = subprocess.run([validator, "-i", str(sbom_path)], capture_output=True, text=True)
    problems = []
    if verdict.returncode != 0 or "not valid" in verdict.stdout + verdict.stderr:
        problems.append(f"{sbom_path.name}: the SPDX tools reject it:\n"
                        f"{verdict.stdout}{verdict.stderr}".rstrip())
    sbom = json.loads(sbom_path.read_text(encoding="utf-8"))
    described = {package["packageFileName"]: package for package in sbom["packages"]
                 if "packageFileName" in package}
    files = {file.name for file in listed.files if file.entry or file.kind == "source"}
    if set(described) != files:
        problems.append(f"{sbom_path.name}: describes {sorted(described)}, not {sorted(files)}")
    by_id = {package["SPDXID"]: package for package in sbom["packages"]}
    source = by_id.get(identifier_of(sbom, listed.of_kind("source")[0].name))
    for name in sorted(files & set(described)):
        package = described[name]
        data = (dist / name).read_bytes()
        if package["checksums"] != [{"algorithm": "SHA256", "checksumValue": sha256(data)}]:
            problems.append(f"{sbom_path.name}: the checksum of {name} is not that of the file")
        if package is source:
            continue
        programs = [by_id[r["relatedSpdxElement"]] for r in sbom["relationships"]
                    if r["spdxElementId"] == package["SPDXID"] and r["relationshipType"] == "CONTAINS"]
        program = listed.named(name).program
        if not program:
            if programs:
                problems.append(f"{sbom_path.name}: {name}, which holds no program, is said to contain one")
            continue
        if [p["checksums"][0]["checksumValue"] for p in programs] != [program["sha256"]]:
            problems.append(f"{sbom_path.name}: {name} is not said to contain its program")
        elif source is None or not any(
                r == {"spdxElementId": programs[0]["SPDXID"], "relationshipType": "GENERATED_FROM",
                      "relatedSpdxElement": source["SPDXID"]} for r in sbom["relationships"]):
            problems.append(f"{sbom_path.name}: the program of {name} is not said to be built"
                            " from the source archive")
    return problems


def check_provenance(dist, statement_path, listed, builds, attestation_python):
    """The provenance must satisfy the in-toto bindings, and name each file that the manifest
    lists before it by its SHA-256, the manifest's commit and source archive, and of the
    pinned tools that
    write the release's bytes, the versions and the wheels that the build ran, as pip
    reported installing them, and no tool that it did not run."""
    verdict = subprocess.run([attestation_python, str(ROOT / "packaging/attestation_schema.py"),
                              str(statement_path)], capture_output=True, text=True)
    if verdict.returncode:
        return [f"{statement_path.name}: the in-toto bindings reject it:\n{verdict.stdout}{verdict.stderr}".rstrip()]
    statement = json.loads(statement_path.read_text(encoding="utf-8"))
    problems = []
    subjects = {subject["name"]: subject["digest"] for subject in statement["subject"]}
    files = {file.name: {"sha256": file.sha256} for file in listed.files if file.name != statement_path.name}
    if subjects != files:
        wrong = sorted(name for name in subjects.keys() | files.keys() if subjects.get(name) != files.get(name))
        problems.append(f"{statement_path.name}: its subjects are not the files beside it: {wrong}")
    build = statement["predicate"]["buildDefinition"]
    commit, version = listed.commit, listed.version
    source = listed.of_kind("source")[0].name
    wanted = [{"name": "source commit", "digest": {"gitCommit": commit}},
              {"name": source, "digest": files.get(source)}]
    stated_build = (build["resolvedDependencies"][:2], build["externalParameters"].get("commit"),
                    build["externalParameters"].get("version"))
    if stated_build != (wanted, commit, version):
        problems.append(f"{statement_path.name}: names another commit, version or source archive than"
                        f" {commit}, {version} and {source}")
    stated = {(normalized(dependency["name"].split("==")[0]), dependency["name"].split("==")[1],
               dependency["digest"]["sha256"]) for dependency in build["resolvedDependencies"][2:]}
    used = pinned_tools_used(builds)
    versions = {name: version for name, version, _ in used}
    problems += [f"{statement_path.name}: names {name} {version}, which the build did not run"
                 + (f" (it ran {versions[name]})" if name in versions else "")
                 for name, version in sorted({(name, version) for name, version, _ in stated})
                 if versions.get(name) != version]
    problems += [f"{statement_path.name}: does not name the wheel that the build ran, {name} {version}"
                 f" (sha256 {digest})" for name, version, digest in sorted(used - stated)]
    return problems


def normalized(name):
    """A Python package's name as pip compares it."""
    return re.sub(r"[-_.]+", "-", name).lower()


def pinned_tools_used(builds):
    """(name, version, sha256) of each wheel that the build's pinned tools were installed
    from, as pip reported installing it (tools/release copies the reports into BUILDS)."""
    used = set()
    for report in sorted((Path(builds).parent / release_files.PINNED_TOOLS_REPORTS).glob("*.json")):
        for installed in json.loads(report.read_text(encoding="utf-8"))["install"]:
            archive = installed["download_info"]["archive_info"]
            digest = archive.get("hashes", {}).get("sha256") or archive["hash"].removeprefix("sha256=")
            used.add((normalized(installed["metadata"]["name"]), installed["metadata"]["version"], digest))
    return used


def identifier_of(sbom, file_name):
    return next((p["SPDXID"] for p in sbom["packages"] if p.get("packageFileName") == file_name), None)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def lintian(deb):
    """One run, which shows every tag, the overridden ones as O:; an error or a warning that no
    override with its reason answers fails it (--fail-on would count the shown overrides too)."""
    verdict = subprocess.run(["lintian", "--fail-on", "none", "--info", "--show-overrides", str(deb)],
                             capture_output=True, text=True)
    print(f"lintian {deb.name}, every tag and override:\n{verdict.stdout}".rstrip())
    failing = [line for line in verdict.stdout.splitlines() if line.startswith(("E: ", "W: "))]
    if verdict.returncode != 0 or failing:
        return [f"{deb.name}: lintian failed:\n{verdict.stdout}{verdict.stderr}".rstrip()]
    return []


def installed(package):
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package],
                            capture_output=True, text=True).stdout
    return status.endswith(" installed")


def check_deb_install(deb):
    """Installs the .deb, uses it from PATH and with man, purges it, looks for leftovers."""
    if installed("addints"):
        return ["addints is installed on this machine already; the check installs its own"]
    apt = ["apt-get", "-q", "-y"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run([*apt, "install", str(deb.resolve())], env=env, check=True)
    problems = []
    try:
        files = subprocess.run(["dpkg", "-L", "addints"], capture_output=True, text=True,
                               check=True).stdout.split()
        problems += check_program("addints from PATH", ["addints"])
        man = subprocess.run(["man", "-w", "addints"], capture_output=True, text=True)
        if man.returncode != 0 or not man.stdout.strip().endswith("/man1/addints.1.gz"):
            problems.append(f"man -w addints: {man.stdout.strip() or man.stderr.strip()}")
    finally:
        subprocess.run([*apt, "purge", "addints"], env=env, check=True)
    if installed("addints"):
        problems.append("addints is still installed after purge")
    left = [path for path in files if os.path.lexists(path) and not os.path.isdir(path)]
    if left:
        problems.append(f"left after purge: {', '.join(left)}")
    return problems


class Checks:
    """Named checks, each giving a list of problems; one that cannot even run has failed."""

    def __init__(self):
        self.results = []

    def __call__(self, name, function, *args):
        try:
            problems = function(*args)
        except Exception as error:
            problems = [f"could not be checked: {type(error).__name__}: {error}"]
        self.results.append((name, problems))

    def report(self):
        failed = 0
        for name, problems in self.results:
            print(f"{'FAIL' if problems else 'ok'} {name}")
            for problem in problems:
                print(f"     {problem}")
            failed += bool(problems)
        return harness.summary(len(self.results) - failed, failed, 0)


def check_wheel(package, archive, zig, unpacked):
    """A wheel holds its archive's program, manual, licence and notices, where wheels.py's
    LAYOUT places them, and its metadata alone beside them, RECORD last, which lists each
    file by its hash (pip checks none of them); the program runnable, as its entry's mode
    makes it; its metadata says its version and the licence of what its program embeds,
    and WHEEL its target's tags."""
    system, version = package.target["system"], manifest.read(package.path.parent).version
    top, archived = unpacked(package.path), unpack(archive.path, unpacked)
    places = release_files.wheel_folders(version)
    layout = {source: place.format(**places) for source, place in wheels.LAYOUT[system].items() if place}
    info = places["info"]
    with zipfile.ZipFile(package.path) as packed:
        entries = {member.filename: member for member in packed.infolist()}
        order = [member.filename for member in packed.infolist()]
        record = packed.read(f"{info}/RECORD").decode()
        texts = {part: packed.read(f"{info}/{part}").decode() for part in ("METADATA", "WHEEL")}
    want = sorted([*layout.values(), *(f"{info}/{part}" for part in ("METADATA", "WHEEL", "RECORD"))])
    if sorted(entries) != want:
        return [f"{package.name}: holds {sorted(entries)}, not {want}"]
    problems = [] if order[-1] == f"{info}/RECORD" else [f"{package.name}: RECORD is not its last entry"]
    problems += [f"{package.name}: {place} is not {archive.name}'s {source}" for source, place in layout.items()
                 if (top / place).read_bytes() != (archived / source).read_bytes()]
    program = package.file.program["path"]
    if (entries[program].external_attr >> 16) & 0o777 != 0o755:
        problems.append(f"{package.name}: its program's mode is {oct(entries[program].external_attr >> 16)},"
                        " not 0755, which pip installs it with")
    recorded = {line.split(",")[0]: line.split(",")[1] for line in record.splitlines() if line}
    hashed = {path: "sha256=" + base64.urlsafe_b64encode(hashlib.sha256((top / path).read_bytes()).digest())
              .rstrip(b"=").decode() for path in want if not path.endswith("/RECORD")}
    if {path: digest for path, digest in recorded.items() if digest} != hashed:
        problems.append(f"{package.name}: RECORD does not list each file by its hash")
    fields = email.parser.Parser().parsestr(texts["METADATA"])
    stated = (fields["Name"], fields["Version"], fields["License-Expression"], fields.get_all("License-File"))
    licences = sorted(place.split("/licenses/", 1)[1] for place in layout.values() if "/licenses/" in place)
    if stated != (release_files.NAME, version, embedded.licence(zig, system), licences):
        problems.append(f"{package.name}: its metadata says {stated}, not"
                        f" {(release_files.NAME, version, embedded.licence(zig, system), licences)}")
    described = email.parser.Parser().parsestr(texts["WHEEL"])
    tags = [f"{release_files.WHEEL_TAGS}-{tag}" for tag in package.target["wheel"].split(".")]
    if (described.get_all("Tag"), described["Root-Is-Purelib"]) != (tags, "false"):
        problems.append(f"{package.name}: WHEEL gives the tags {described.get_all('Tag')} and Root-Is-Purelib"
                        f" {described['Root-Is-Purelib']}, not {tags} and false")
    return problems


def audited(package):
    """Whether auditwheel reads the wheel: one of a manylinux or musllinux policy's. Of
    any other (Windows', armel's linux_armv5tel) it says "not a platform wheel"."""
    return any(tag.startswith(("manylinux", "musllinux")) for tag in package.target["wheel"].split("."))


def check_wheel_tools(package, tools):
    """The Python packaging tools' checks of a wheel, each where it applies: its layout
    (check-wheel-contents), its metadata as an index reads it (twine), and a Linux
    program's needs of the system against the manylinux and musllinux policies
    (auditwheel)."""
    tools = Path(tools)
    # W007, "Wheel library is empty": a wheel of a program alone holds no library.
    runs = [("check-wheel-contents", ["--ignore", "W007"], None), ("twine", ["check", "--strict"], None)]
    if audited(package):
        runs.append(("auditwheel", ["show"], "requires no external shared libraries"))
    problems = []
    for tool, arguments, needed in runs:
        verdict = subprocess.run([str(tools / tool), *arguments, str(package.path)], capture_output=True, text=True)
        said = f"{verdict.stdout}{verdict.stderr}"
        if verdict.returncode or (needed and needed not in said):
            problems.append(f"{package.name}: {tool} {' '.join(arguments)}:\n{said}".rstrip())
    return problems


# Each family of package that a package manager installs, by nfpm's packager:
# the manager that installs it into a scratch root (above), what it says of
# itself, its linter, and the licence and notices that it must hold.
FAMILIES = {
    "deb": {"manager": DPKG, "metadata": check_deb_control, "linter": lintian, "licences": check_deb_copyright},
    "rpm": {"manager": RPM, "metadata": check_rpm_header, "linter": rpmlint, "licences": check_licence_files},
    "archlinux": {"manager": PACMAN, "metadata": check_arch_package_info, "linter": None,
                  "licences": check_licence_files},
}


def check_packages(check, dist, builds, zig, shipped, unpacked, wheel_tools):
    """Every package of SHIPPED, in DIST: its program the one that its manifest names; each
    archive whole and its program run; each package of a package manager linted, its
    metadata and licences, installed into a scratch root as on each machine that it serves
    (a target's KIND_installs_on, beside its own CPU; for a package of any CPU, this
    machine's), run, verified and removed; each MSI holding its zip's files, its tables as
    its source says (its life under wine takes a next version: check_signed.py); each
    wheel holding its archive's files, as its tags and metadata say, and passing the
    Python packaging tools in WHEEL_TOOLS (pip installs it over HTTP: check_signed.py)."""
    if not shipped:
        check("the packages", lambda: ["the manifest lists no package"])
    version = manifest.read(dist).version
    native = release_files.native_target() or release_files.every_target()[0]
    for package in (package for package in shipped if package.file.program):
        check(f"{package.name} holds its manifest's program", check_holds_program, package, unpacked)
    for package in (package for package in shipped if package.entry.key_files):
        check(f"{package.name} holds the release's keys, as its manifest names them", check_holds_keys, package,
              unpacked)
    with wine_prefix() as wine_env:
        for package in (package for package in shipped if package.entry.family in release_files.ARCHIVES):
            system = package.target["system"]
            runner = WINE if system == "Windows" else launcher(builds, package.target["preset"])
            check(package.name, check_archive, package.path, runner, ARCHIVE_FILES[system], wine_env, zig, unpacked)
    tarballs = {package.target["preset"]: package for package in shipped
                if package.target and package.entry.family in release_files.ARCHIVES}
    for package in (package for package in shipped if package.entry.family == "msi"):
        check(f"{package.name}: the files of its zip; its File, Component, Environment, Upgrade and"
              " LaunchCondition rows and its properties, as its source says",
              lambda p=package: check_msi.check_files(p, tarballs[p.target["preset"]], unpacked)
              + check_msi.check_tables(p, version, embedded.licence(zig, "Windows")))
    for package in (package for package in shipped if package.entry.family == "wheel"):
        archive = tarballs[package.target["preset"]]
        check(f"{package.name}: the files of {archive.name}, RECORD, its metadata and tags", check_wheel, package,
              archive, zig, unpacked)
        check(f"{package.name}: check-wheel-contents, twine check"
              + (", auditwheel show" if audited(package) else ""), check_wheel_tools, package,
              wheel_tools)
    for package in (package for package in shipped if package.entry.family in FAMILIES):
        name, target, family = package.name, package.target, FAMILIES[package.entry.family]
        manager = family["manager"]
        if package.file.program:
            check(f"program of {name}", check_installable_program, package, tarballs[target["preset"]], unpacked)
        check(f"licence and notices of {name}", family["licences"], package, zig, unpacked)
        check(f"metadata of {name}", family["metadata"], package, version, zig, unpacked)
        if family["linter"]:
            check(f"{family['linter'].__name__} {name}", family["linter"], package.path)
        machines = ([package.file.architecture, *target.get(f"{package.kind}_installs_on", [])] if target
                    else [native[package.entry.cpu_field or release_files.KINDS[package.entry.family].cpu_field]])
        runner = launcher(builds, (target or native)["preset"])
        for machine in machines:
            check(f"install as on {machine}, run, {' '.join(manager['verify'])}, remove {name} in a scratch root",
                  install_use_remove, package, manager, machine, runner)


def main(dist, builds, zig, validator, attestation_python, wheel_tools):
    dist = Path(dist)
    found = manifest.problems(dist)
    if found:
        print("FAIL: the release folder is not what its manifest says:", *found, sep="\n     ")
        return 1
    listed = manifest.read(dist)
    version = listed.version
    shipped = shipped_packages(dist, listed)
    source, sbom, provenance = (listed.of_kind(kind)[0].name for kind in ("source", "sbom", "provenance"))

    check = Checks()
    check(f"the manifest, held to the kinds and to the programs that passed the suite", check_manifest, dist,
          listed, tested_programs(builds))
    with tempfile.TemporaryDirectory() as scratch:
        unpacked = Unpacked(scratch)
        check_packages(check, dist, builds, zig, shipped, unpacked, wheel_tools)
        check(f"source archive {source}", check_source_archive, dist / source, dist.parent, version, listed.commit)
        check(f"SBOM {sbom}", check_sbom, dist, dist / sbom, validator, listed, unpacked)
    check(f"provenance {provenance}", check_provenance, dist, dist / provenance, listed, builds, attestation_python)
    # Where the release holds this machine's own CPU, its .deb goes onto the machine itself.
    native = [package for package in shipped if package.entry.family == "deb" and package.file.program
              and package.target == release_files.native_target()]
    for deb in native:
        check(f"install, run, man, purge of the {deb.file.architecture} .deb on this machine", check_deb_install,
              deb.path)

    return check.report()


if __name__ == "__main__":
    if len(sys.argv) != 7:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))

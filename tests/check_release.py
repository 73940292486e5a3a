#!/usr/bin/env python3
"""Checks the release packages as a user meets them.

usage: check_release.py DIST BUILDS VERSION ZIG PYSPDXTOOLS
       BUILDS: the build trees of the release, each of which names the emulator
       that runs its program here
       (as root: it installs and purges the .deb; with a Python that has pefile)

Every package is unpacked and the program in it run on a few inputs, under
qemu or wine where this machine cannot run it itself; every Linux program
must be statically linked, with nothing of glibc in it, and every Windows
program import only functions that Windows 10 has; every tarball and zip entry must be
owned by 0/0 with no user or group name; every .deb must name its Debian
architecture, hold its tarball's very program and satisfy lintian, and the
one for this machine's architecture (dpkg --print-architecture) must install,
work from PATH with its manual, and purge cleanly. A check that cannot even
run (an archive that does not unpack, say) fails as any other. Every package must carry the notices of what its program embeds, as
the pinned zig that built it carries them now, and the SBOM must satisfy the
SPDX tools and hold the checksum of each file beside it and of each program.
"""

import contextlib
import hashlib
import json
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from pathlib import Path

import harness
from check_imports import import_problems

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "packaging"))
import embedded  # noqa: E402  (the packaging's own reading of the toolchain)

# A sum, and malformed input that still gives one.
RUNS = [(b"3 4", b"7", 0), (b"abc 5", b"0", 0)]
WINE = ["/usr/lib/wine/wine64"]


TARGETS = json.loads((Path(__file__).resolve().parent.parent / "cmake" / "targets.json")
                     .read_text(encoding="utf-8"))["targets"]
# Each Linux build: its preset, its packages' platform and its Debian architecture.
LINUX = [(t["preset"], t["package"], t["debian"]) for t in TARGETS if t["system"] == "Linux"]
WINDOWS = [t["package"] for t in TARGETS if t["system"] == "Windows"]


def launcher(builds, preset):
    """What runs a Linux build's program here, as its build tree has it: on the
    plainest core that the build targets, under qemu, or nothing for this CPU."""
    cache = (Path(builds) / preset / "CMakeCache.txt").read_text(encoding="utf-8")
    match = re.search(r"^ADDINTS_TEST_LAUNCHER:STRING=(.*)$", cache, re.MULTILINE)
    return match.group(1).split(";") if match and match.group(1) else []


def expected_files(version, builds):
    """Each archive's name, with the launcher its program needs and the paths it must hold."""
    linux = ["bin/addints", "share/man/man1/addints.1.gz", "LICENSE", "README.md",
             "THIRD-PARTY-NOTICES"]
    windows = ["addints.exe", "addints.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"]
    archives = {f"addints-{version}-{platform}.tar.gz": (launcher(builds, preset), linux)
                for preset, platform, _ in LINUX}
    archives.update({f"addints-{version}-{platform}.zip": (WINE, windows) for platform in WINDOWS})
    return archives


def expected_debs(version):
    """Each .deb's name, with the name of the tarball that must hold the same program."""
    return {f"addints_{version}_{architecture}.deb": f"addints-{version}-{platform}.tar.gz"
            for _, platform, architecture in LINUX}


def unpack(archive, into):
    if archive.name.endswith(".zip"):
        with zipfile.ZipFile(archive) as packed:
            packed.extractall(into)
            # zipfile drops the modes that a user's unzip would keep.
            for member in packed.infolist():
                mode = member.external_attr >> 16
                if mode:
                    os.chmod(Path(into) / member.filename, mode & 0o777)
    else:
        with tarfile.open(archive) as packed:
            packed.extractall(into)
    top = Path(into) / archive.name.removesuffix(".zip").removesuffix(".tar.gz")
    if not top.is_dir():
        raise AssertionError(f"{archive.name} does not unpack into {top.name}/")
    return top


def check_owners(archive):
    """Every entry 0/0 with no names, whoever built it."""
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


def check_archive(archive, launcher, paths, wine_env, zig):
    with tempfile.TemporaryDirectory() as scratch:
        top = unpack(archive, scratch)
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


def check_deb_program(deb, tarball):
    """The .deb's program must be static, and the very file of the tarball's."""
    with tempfile.TemporaryDirectory() as scratch:
        program = program_in(deb, Path(scratch) / "deb")
        problems = check_static(deb.name, program)
        if program.read_bytes() != program_in(tarball, Path(scratch) / "tarball").read_bytes():
            problems.append(f"{deb.name}: its program is not the one in {tarball.name}")
        return problems


def check_notices(name, notices, zig, system):
    """The notices must be what the toolchain carries now, and end lines as their platform does."""
    want = embedded.notices(zig, system)
    if system == "Windows":
        want = want.replace("\n", "\r\n")
    if notices.read_bytes() != want.encode():
        return [f"{name}: {notices.name} is not what zig {embedded.zig_release(zig)} carries"
                " (regenerate with packaging/embedded.py)"]
    return []


def check_deb_copyright(deb, zig):
    """debian/copyright must hold the stanza and licences of what the program embeds."""
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["dpkg-deb", "-x", str(deb), scratch], check=True)
        copyright_file = Path(scratch) / "usr/share/doc/addints/copyright"
        text = copyright_file.read_text(encoding="utf-8")
    holder = re.search(r"^Copyright: (.*)$", text, re.MULTILINE).group(1)
    wanted = [embedded.debian_files(zig, holder).strip(), embedded.debian_licenses(zig).strip()]
    if not all(part in text for part in wanted):
        return [f"{deb.name}: its copyright file lacks the embedded components' stanzas, or"
                f" holds stale ones, for zig {embedded.zig_release(zig)}"]
    return []


def check_sbom(dist, sbom_path, validator):
    """The SPDX tools must accept the SBOM, and its checksums must be those of the files."""
    verdict = subprocess.run([validator, "-i", str(sbom_path)], capture_output=True, text=True)
    problems = []
    if verdict.returncode != 0 or "not valid" in verdict.stdout + verdict.stderr:
        problems.append(f"{sbom_path.name}: the SPDX tools reject it:\n"
                        f"{verdict.stdout}{verdict.stderr}".rstrip())
    sbom = json.loads(sbom_path.read_text(encoding="utf-8"))
    described = {package["packageFileName"]: package for package in sbom["packages"]
                 if "packageFileName" in package}
    files = {path.name for path in dist.iterdir()} - {"SHA256SUMS", sbom_path.name}
    if set(described) != files:
        problems.append(f"{sbom_path.name}: describes {sorted(described)}, not {sorted(files)}")
    by_id = {package["SPDXID"]: package for package in sbom["packages"]}
    for name in sorted(files & set(described)):
        package = described[name]
        data = (dist / name).read_bytes()
        if package["checksums"] != [{"algorithm": "SHA256", "checksumValue": sha256(data)}]:
            problems.append(f"{sbom_path.name}: the checksum of {name} is not that of the file")
        programs = [by_id[r["relatedSpdxElement"]] for r in sbom["relationships"]
                    if r["spdxElementId"] == package["SPDXID"] and r["relationshipType"] == "CONTAINS"]
        with tempfile.TemporaryDirectory() as scratch:
            program = program_in(dist / name, scratch).read_bytes()
        if [p["checksums"][0]["checksumValue"] for p in programs] != [sha256(program)]:
            problems.append(f"{sbom_path.name}: {name} is not said to contain its program")
    return problems


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def program_in(package, scratch):
    if package.name.endswith(".deb"):
        subprocess.run(["dpkg-deb", "-x", str(package), scratch], check=True)
        return Path(scratch) / "usr/bin/addints"
    top = unpack(package, scratch)
    return top / ("addints.exe" if package.name.endswith(".zip") else "bin/addints")


def check_deb_architecture(deb, architecture):
    field = subprocess.run(["dpkg-deb", "-f", str(deb), "Architecture"], capture_output=True,
                           text=True, check=True).stdout.strip()
    return [] if field == architecture else [f"{deb.name}: Architecture is {field}"]


def lintian(deb):
    # Judged without --show-overrides, which makes an overridden tag fail too.
    verdict = subprocess.run(["lintian", "--fail-on", "error,warning", str(deb)],
                             capture_output=True, text=True)
    shown = subprocess.run(["lintian", "--info", "--show-overrides", str(deb)],
                           capture_output=True, text=True)
    print(f"lintian {deb.name}, every tag and override:\n{shown.stdout}".rstrip())
    if verdict.returncode != 0:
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


def main(dist, builds, version, zig, validator):
    dist = Path(dist)
    archives = expected_files(version, builds)
    debs = expected_debs(version)
    sbom = f"addints-{version}.spdx.json"
    want = sorted([*archives, *debs, sbom, "SHA256SUMS"])
    have = sorted(path.name for path in dist.iterdir())
    if have != want:
        print(f"FAIL: {dist} holds {have}, not {want}")
        return 1
    subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=dist, check=True)

    checks = []

    def check(name, function, *args):
        try:
            problems = function(*args)
        except Exception as error:  # a check that cannot run has failed
            problems = [f"could not be checked: {type(error).__name__}: {error}"]
        checks.append((name, problems))

    with wine_prefix() as wine_env:
        for name, (launcher, paths) in archives.items():
            check(name, check_archive, dist / name, launcher, paths, wine_env, zig)
    for (name, tarball), (_, _, architecture) in zip(debs.items(), LINUX):
        deb = dist / name
        check(f"program of {name}", check_deb_program, deb, dist / tarball)
        check(f"architecture of {name}", check_deb_architecture, deb, architecture)
        check(f"lintian {name}", lintian, deb)
        check(f"copyright of {name}", check_deb_copyright, deb, zig)
    check(f"SBOM {sbom}", check_sbom, dist, dist / sbom, validator)
    machine = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                             check=True).stdout.strip()
    check(f"install, run, man, purge of the {machine} .deb", check_deb_install,
          dist / f"addints_{version}_{machine}.deb")

    failed = 0
    for name, problems in checks:
        print(f"{'FAIL' if problems else 'ok'} {name}")
        for problem in problems:
            print(f"     {problem}")
        failed += bool(problems)
    return harness.summary(len(checks) - failed, failed, 0)


if __name__ == "__main__":
    if len(sys.argv) != 6:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))

#!/usr/bin/env python3
"""Checks the release packages as a user meets them.

usage: check_release.py DIST VERSION   (as root: it installs and purges the .deb;
                                        with a Python that has pefile)

Every package is unpacked and the program in it run on a few inputs, under
qemu or wine where this machine cannot run it itself; every Linux program
must be statically linked, with nothing of glibc in it, and every Windows
program import only what Windows ships; every .deb must name its Debian
architecture, hold its tarball's very program and satisfy lintian, and the
one for this machine must install, work from PATH with its manual, and purge
cleanly.
"""

import contextlib
import os
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from pathlib import Path

import harness
from check_imports import import_problems

# A sum, and malformed input that still gives one.
RUNS = [(b"3 4", b"7", 0), (b"abc 5", b"0", 0)]
WINE = ["/usr/lib/wine/wine64"]


# Each Linux build: its tarball's name, its Debian architecture, and what runs
# its program here, on the plainest core that the build targets.
LINUX = [
    ("x86_64", "amd64", []),
    ("i686", "i386", ["qemu-i386", "-cpu", "pentium2"]),
    ("aarch64", "arm64", ["qemu-aarch64", "-cpu", "cortex-a53"]),
    ("armhf", "armhf", ["qemu-arm", "-cpu", "arm1176"]),
    ("armel", "armel", ["qemu-arm", "-cpu", "arm926"]),
    ("ppc64le", "ppc64el", ["qemu-ppc64le", "-cpu", "power8"]),
    ("riscv64", "riscv64", ["qemu-riscv64", "-cpu", "sifive-u54"]),
    ("s390x", "s390x", ["qemu-s390x", "-cpu", "z196"]),
]


def expected_files(version):
    """Each archive's name, with the launcher its program needs and the paths it must hold."""
    linux = ["bin/addints", "share/man/man1/addints.1.gz", "LICENSE", "README.md"]
    windows = ["addints.exe", "addints.txt", "LICENSE.txt"]
    archives = {f"addints-{version}-linux-{cpu}.tar.gz": (launcher, linux)
                for cpu, _, launcher in LINUX}
    archives[f"addints-{version}-windows-x64.zip"] = (WINE, windows)
    archives[f"addints-{version}-windows-x86.zip"] = (WINE, windows)
    return archives


def expected_debs(version):
    """Each .deb's name, with the name of the tarball that must hold the same program."""
    return {f"addints_{version}_{architecture}.deb": f"addints-{version}-linux-{cpu}.tar.gz"
            for cpu, architecture, _ in LINUX}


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


def check_archive(archive, launcher, paths, wine_env):
    with tempfile.TemporaryDirectory() as scratch:
        top = unpack(archive, scratch)
        missing = [path for path in paths if not (top / path).is_file()]
        if missing:
            return [f"{archive.name}: missing {', '.join(missing)}"]
        problems = []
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
        subprocess.run(["dpkg-deb", "-x", str(deb), scratch], check=True)
        program = Path(scratch) / "usr" / "bin" / "addints"
        problems = check_static(deb.name, program)
        top = unpack(tarball, Path(scratch) / "tarball")
        if program.read_bytes() != (top / "bin" / "addints").read_bytes():
            problems.append(f"{deb.name}: its program is not the one in {tarball.name}")
        return problems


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


def main(dist, version):
    dist = Path(dist)
    archives = expected_files(version)
    debs = expected_debs(version)
    want = sorted([*archives, *debs, "SHA256SUMS"])
    have = sorted(path.name for path in dist.iterdir())
    if have != want:
        print(f"FAIL: {dist} holds {have}, not {want}")
        return 1
    subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=dist, check=True)

    checks = []
    with wine_prefix() as wine_env:
        for name, (launcher, paths) in archives.items():
            checks.append((name, check_archive(dist / name, launcher, paths, wine_env)))
    for (name, tarball), (_, architecture, _) in zip(debs.items(), LINUX):
        deb = dist / name
        checks.append((f"program of {name}", check_deb_program(deb, dist / tarball)))
        checks.append((f"architecture of {name}", check_deb_architecture(deb, architecture)))
        checks.append((f"lintian {name}", lintian(deb)))
    checks.append(("install, run, man, purge", check_deb_install(dist / next(iter(debs)))))

    failed = 0
    for name, problems in checks:
        print(f"{'FAIL' if problems else 'ok'} {name}")
        for problem in problems:
            print(f"     {problem}")
        failed += bool(problems)
    return harness.summary(len(checks) - failed, failed, 0)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))

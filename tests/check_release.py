#!/usr/bin/env python3
"""Checks the release packages as a user meets them.

usage: check_release.py DIST VERSION   (as root: it installs and purges the .deb)

Every package is unpacked and the program in it run on a few inputs, under
qemu or wine where this machine cannot run it itself; every Linux program
must be statically linked, with nothing of glibc in it; every .deb must
satisfy lintian, and the one for this machine must install, work from PATH
with its manual, and purge cleanly.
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

# A sum, and malformed input that still gives one.
RUNS = [(b"3 4", b"7", 0), (b"abc 5", b"0", 0)]
WINE = ["/usr/lib/wine/wine64"]


def expected_files(version):
    """Each package's name, with the launcher its program needs and the paths it must hold."""
    linux = ["bin/addints", "share/man/man1/addints.1.gz", "LICENSE", "README.md"]
    windows = ["addints.exe", "addints.txt", "LICENSE.txt"]
    return {
        f"addints-{version}-linux-x86_64.tar.gz": ([], linux),
        f"addints-{version}-linux-i686.tar.gz": (["qemu-i386", "-cpu", "pentium2"], linux),
        f"addints-{version}-linux-aarch64.tar.gz": (["qemu-aarch64", "-cpu", "cortex-a53"], linux),
        f"addints-{version}-windows-x64.zip": (WINE, windows),
        f"addints-{version}-windows-x86.zip": (WINE, windows),
    }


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


def check_deb_program(deb):
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["dpkg-deb", "-x", str(deb), scratch], check=True)
        return check_static(deb.name, Path(scratch) / "usr" / "bin" / "addints")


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
    debs = [dist / f"addints_{version}_{architecture}.deb" for architecture in ("amd64", "i386", "arm64")]
    archives = expected_files(version)
    want = sorted([*archives, *(deb.name for deb in debs), "SHA256SUMS"])
    have = sorted(path.name for path in dist.iterdir())
    if have != want:
        print(f"FAIL: {dist} holds {have}, not {want}")
        return 1
    subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=dist, check=True)

    checks = []
    with wine_prefix() as wine_env:
        for name, (launcher, paths) in archives.items():
            checks.append((name, check_archive(dist / name, launcher, paths, wine_env)))
    for deb in debs:
        checks.append((f"static {deb.name}", check_deb_program(deb)))
        checks.append((f"lintian {deb.name}", lintian(deb)))
    checks.append(("install, run, man, purge", check_deb_install(debs[0])))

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

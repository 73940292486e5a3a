#!/usr/bin/env python3
"""The source release, addints-VERSION.tar.gz: the tracked files of one commit
under one folder, addints-VERSION/, and nothing else.

usage: source_archive.py time TREE
           the commit's time, which the release stamps on every file
       source_archive.py write TREE VERSION OUTPUT

TREE is a git checkout, or a source archive unpacked, where there may be no
git at all. Either way the archive comes out the same bytes: its files are the
checkout's tracked ones (git ls-files), or the unpacked tree's but for what
.gitignore names (the builds); each is owned by 0/0 with no names, 0755 if it
is executable and 0644 if not, and dated the commit's time; and
packaging/source-commit, where a checkout has a placeholder that git archive
would fill in, says which commit it holds and when that was made.
"""

import re
import subprocess
import sys
import tarfile
from io import BytesIO
from pathlib import Path

COMMIT_FILE = "packaging/source-commit"
PLACEHOLDER = re.compile(r"\$Format:([^$]*)\$")


def is_checkout(tree):
    return (tree / ".git").exists()


def commit_file(tree):
    """packaging/source-commit as the archive holds it: its placeholder filled in as git archive
    would (export-subst), from git in a checkout; as it is in an unpacked archive."""
    text = (tree / COMMIT_FILE).read_text(encoding="utf-8")
    if not PLACEHOLDER.search(text):
        return text
    if not is_checkout(tree):
        raise SystemExit(f"source_archive.py: {COMMIT_FILE} is unfilled, and {tree} is no git checkout")
    return PLACEHOLDER.sub(lambda match: subprocess.run(
        ["git", "-C", str(tree), "log", "-1", f"--format={match.group(1)}"],
        capture_output=True, text=True, check=True).stdout.strip(), text)


def commit_time(tree):
    line = [line for line in commit_file(tree).splitlines() if line and not line.startswith("#")][-1]
    return int(line.split()[1])


def ignored_patterns(tree):
    """.gitignore's patterns, which here are names (a trailing / for folders) to skip at any depth."""
    patterns = []
    for line in (tree / ".gitignore").read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        if "/" in line.rstrip("/") or line.startswith("!") or any(c in line for c in "*?["):
            raise SystemExit(f"source_archive.py: .gitignore's {line!r} is more than a name to skip")
        patterns.append(line)
    return patterns


def tracked_files(tree):
    if is_checkout(tree):
        listed = subprocess.run(["git", "-C", str(tree), "ls-files", "-z"], capture_output=True,
                                check=True).stdout.decode().split("\0")
        return sorted(name for name in listed if name)
    patterns = ignored_patterns(tree)

    def skipped(path):
        return path.name in patterns or (path.is_dir() and f"{path.name}/" in patterns)

    files, pending = [], [tree]
    while pending:
        folder = pending.pop()
        for path in folder.iterdir():
            if skipped(path):
                continue
            if path.is_dir() and not path.is_symlink():
                pending.append(path)
            else:
                files.append(path.relative_to(tree).as_posix())
    return sorted(files)


def entry(name, kind, mode, epoch, size=0):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.mtime, info.size = kind, mode, epoch, size
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    return info


def write(tree, version, output):
    epoch = commit_time(tree)
    top = f"addints-{version}"
    files = tracked_files(tree)
    folders = {"/".join(name.split("/")[:depth]) for name in files
               for depth in range(1, name.count("/") + 1)}
    tar = BytesIO()
    with tarfile.open(fileobj=tar, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        archive.addfile(entry(top, tarfile.DIRTYPE, 0o755, epoch))
        for name in sorted(folders | set(files), key=lambda name: name.split("/")):
            path = tree / name
            if name in folders:
                archive.addfile(entry(f"{top}/{name}", tarfile.DIRTYPE, 0o755, epoch))
                continue
            if path.is_symlink() or not path.is_file():
                raise SystemExit(f"source_archive.py: {name} is not a plain file")
            data = (commit_file(tree).encode() if name == COMMIT_FILE else path.read_bytes())
            mode = 0o755 if path.stat().st_mode & 0o100 else 0o644
            archive.addfile(entry(f"{top}/{name}", tarfile.REGTYPE, mode, epoch, len(data)),
                            BytesIO(data))
    # As the other tarballs are: no name or time in the gzip header.
    Path(output).write_bytes(subprocess.run(["gzip", "-9n", "-c"], input=tar.getvalue(),
                                            stdout=subprocess.PIPE, check=True).stdout)


def main(argv):
    if len(argv) == 2 and argv[0] == "time":
        print(commit_time(Path(argv[1])))
    elif len(argv) == 4 and argv[0] == "write":
        write(Path(argv[1]), argv[2], argv[3])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])

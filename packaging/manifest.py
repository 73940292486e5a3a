#!/usr/bin/env python3
"""The release's manifest: what the release folder holds, which every step
after tools/release reads instead of working it out again.

usage: manifest.py write DIST VERSION COMMIT ZIG
           after tools/release has packed DIST: describes each package and the
           source archive, writes the SBOM and the provenance from that one
           description, then the manifest, then the checksums (CHECKSUMS)
       manifest.py show DIST version|commit|source|targets|keys|names|served
           what the manifest says: the version, the source commit, the source
           archive's name, the targets (their presets), the fingerprints of the
           release's public keys, which its keyring packages carry (a line each),
           the name of each file of the release (the manifest and the checksums
           too), or a line for each package that a repository of the site
           serves: the repository (a key of release_files.SITE), the CPU's name,
           the file

The manifest is JSON: the name, version, package release and source commit
of the release, its targets, the fingerprints of its public keys (those of
packaging/keys/, which its keyring packages carry), and for every file of
the folder but itself and the checksums (which list it) an entry: its name,
its kind (an entry of release_files.KINDS, or source, sbom, provenance), the
target it is for (its preset) or null, its family's name for the CPU (or its
word for any CPU) or null, its sha256, and the program that it holds, {path,
sha256}, or null.
It is written from what tools/release packed, so it is as reproducible as the
files that it names.
"""

import hashlib
import json
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

import package_files
import release_files
from release_files import CHECKSUMS, MANIFEST


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


@dataclass(frozen=True)
class File:
    name: str
    kind: str
    target: str = None
    architecture: str = None
    sha256: str = None
    program: dict = None

    @property
    def entry(self):
        """Its kind's entry of release_files.KINDS, or None for the files that are no package."""
        return release_files.KINDS.get(self.kind)


@dataclass(frozen=True)
class Manifest:
    version: str
    commit: str
    targets: list
    keys: list
    files: list

    def packages(self):
        return [file for file in self.files if file.entry]

    def named(self, name):
        return next(file for file in self.files if file.name == name)

    def of_kind(self, *kinds):
        return [file for file in self.files if file.kind in kinds]


def program_of(path, inside):
    """The {path, sha256} of the program that the package at PATH holds INSIDE."""
    with tempfile.TemporaryDirectory() as scratch:
        unpacked = package_files.extract(path, scratch)
        return {"path": inside, "sha256": sha256(unpacked / inside)}


def describe(dist, package, version):
    path = dist / package.file
    inside = release_files.program_path(package, version)
    return File(package.file, package.kind, package.target and package.target["preset"], package.architecture,
                sha256(path), program_of(path, inside) if inside else None)


def write(dist, version, commit, zig):
    import provenance
    import sbom
    dist = Path(dist)
    keys = release_files.release_keys()
    planned = release_files.all_packages(version, keys=keys)
    # The keys that its keyring packages carry: none where it packs none (a
    # release of no Linux target).
    keys = keys if any(package.entry.key_files for package in planned) else []
    source = release_files.source_archive(version)
    packed = sorted(path.name for path in dist.iterdir())
    if packed != sorted([*(package.file for package in planned), source]):
        raise SystemExit(f"manifest.py: {dist} holds {packed}, not the packages planned and {source}")
    files = [*(describe(dist, package, version) for package in planned),
             File(source, "source", sha256=sha256(dist / source))]
    name = release_files.sbom(version)
    (dist / name).write_text(sbom.text(files, zig, version), encoding="utf-8")
    files.append(File(name, "sbom", sha256=sha256(dist / name)))
    name = release_files.provenance(version)
    (dist / name).write_text(provenance.text(files, version, commit), encoding="utf-8")
    files.append(File(name, "provenance", sha256=sha256(dist / name)))
    manifest = {"name": release_files.NAME, "version": version, "release": release_files.RELEASE,
                "commit": commit, "targets": [target["preset"] for target in release_files.targets()],
                "keys": keys, "files": [file.__dict__ for file in files]}
    (dist / MANIFEST).write_text(json.dumps(manifest, indent=2) + "\n", encoding="utf-8")
    listed = sorted([*(file.name for file in files), MANIFEST])
    (dist / CHECKSUMS).write_text("".join(f"{sha256(dist / name)}  {name}\n" for name in listed), encoding="utf-8")


def read(dist):
    data = json.loads((Path(dist) / MANIFEST).read_text(encoding="utf-8"))
    # A release from before the keyring packages carries no key.
    return Manifest(data["version"], data["commit"], data["targets"], data.get("keys", []),
                    [File(**file) for file in data["files"]])


def problems(dist, beside=()):
    """Why DIST is not the release that its manifest describes, if it is not; it may hold
    the files BESIDE too (the check's record of it)."""
    dist = Path(dist)
    if not (dist / MANIFEST).is_file():
        return [f"{dist} holds no {MANIFEST}: it is no release that tools/release made"]
    manifest = read(dist)
    found = []
    have = {path.name for path in dist.iterdir()} - set(beside)
    want = {*(file.name for file in manifest.files), MANIFEST, CHECKSUMS}
    if have != want:
        found.append(f"{dist} holds {sorted(have - want)} beyond its manifest's files, and lacks"
                     f" {sorted(want - have)}")
    found += [f"{file.name}: its sha256 is not the manifest's" for file in manifest.files
              if file.name in have and sha256(dist / file.name) != file.sha256]
    listed = {}
    if (dist / CHECKSUMS).is_file():
        for line in (dist / CHECKSUMS).read_text(encoding="utf-8").splitlines():
            digest, _, name = line.partition("  ")
            listed[name] = digest
    digests = {file.name: file.sha256 for file in manifest.files}
    digests[MANIFEST] = sha256(dist / MANIFEST)
    if listed != digests:
        found.append(f"{CHECKSUMS} does not list the manifest's files and the manifest, with their hashes")
    return found


def main(argv):
    if argv[:1] == ["write"] and len(argv) == 5:
        write(*argv[1:])
    elif argv[:1] == ["show"] and len(argv) == 3:
        manifest = read(argv[1])
        if argv[2] == "version":
            print(manifest.version)
        elif argv[2] == "commit":
            print(manifest.commit)
        elif argv[2] == "source":
            print(manifest.of_kind("source")[0].name)
        elif argv[2] == "targets":
            print(*manifest.targets)
        elif argv[2] == "keys":
            sys.stdout.write("".join(f"{key}\n" for key in manifest.keys))
        elif argv[2] == "names":
            print(*(file.name for file in manifest.files), MANIFEST, CHECKSUMS, sep="\n")
        elif argv[2] == "served":
            for file in manifest.packages():
                if file.entry.repository:
                    print(file.entry.repository, file.architecture, file.name)
        else:
            raise SystemExit(__doc__)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])

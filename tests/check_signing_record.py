#!/usr/bin/env python3
"""What tools/sign asks of a release folder's check record (packaging/check_record.py),
for a table of small release folders, each made whole and then changed in one way: it
signs, it signs only with --allow-incomplete (saying what the release lacks), or it
refuses, saying why.

usage: check_signing_record.py ROOT
"""

import hashlib
import io
import json
import sys
import tarfile
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(sys.argv[1]) / "packaging"))
import check_record  # noqa: E402
import release_files  # noqa: E402

VERSION = "9.9.9"
EVERY_TARGET = ["target-a", "target-b"]
PASSED = {part: check_record.PASSED for part in check_record.PARTS}


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def make_release(folder, targets=EVERY_TARGET, outcomes=PASSED):
    """A release folder of a source archive alone, whose cmake/targets.json has EVERY_TARGET,
    with its manifest for TARGETS and its checksums, and a record of OUTCOMES."""
    folder.mkdir()
    source = release_files.source_archive(VERSION)
    listing = json.dumps({"targets": [{"preset": preset} for preset in EVERY_TARGET]}).encode()
    packed = io.BytesIO()
    with tarfile.open(fileobj=packed, mode="w:gz") as archive:
        member = tarfile.TarInfo(f"{release_files.top_folder(source)}/cmake/targets.json")
        member.size = len(listing)
        archive.addfile(member, io.BytesIO(listing))
    (folder / source).write_bytes(packed.getvalue())
    write_manifest(folder, targets)
    if outcomes:
        check_record.write(folder, outcomes)


def write_manifest(folder, targets):
    source = release_files.source_archive(VERSION)
    files = [{"name": source, "kind": "source", "target": None, "architecture": None,
              "sha256": sha256((folder / source).read_bytes()), "program": None}]
    manifest = {"name": "addints", "version": VERSION, "release": "1", "commit": "0" * 40, "targets": targets,
                "keys": [], "files": files}
    (folder / release_files.MANIFEST).write_text(json.dumps(manifest))
    names = sorted([source, release_files.MANIFEST])
    (folder / release_files.CHECKSUMS).write_text("".join(f"{sha256((folder / name).read_bytes())}  {name}\n"
                                                          for name in names))


def record(folder):
    return folder / check_record.RECORD


def edit_record(folder, change):
    data = json.loads(record(folder).read_text())
    change(data)
    record(folder).write_text(json.dumps(data))


def leftover_then_check(folder):
    (folder / f".{check_record.RECORD}.dead").write_text("{")
    check_record.remove(folder)
    check_record.write(folder, PASSED)


def fewer_targets(folder):
    write_manifest(folder, ["target-a"])
    check_record.write(folder, PASSED)


# name; what is done to the whole release folder (or how it is made); then "signs",
# ("incomplete", words that say what it lacks) or ("refused", words of the reason).
CASES = [
    ("every part passed, every target", lambda folder: None, "signs"),
    ("the site check did not run",
     lambda folder: edit_record(folder, lambda data: data["parts"].update(site="not run: no CPU of this machine's")),
     ("incomplete", "site: not run: no CPU of this machine's")),
    ("a release of fewer targets", fewer_targets,
     ("incomplete", "lacks targets of its cmake/targets.json, which a published release holds: target-b")),
    ("no record", lambda folder: record(folder).unlink(), ("refused", "holds no record of a check that ended")),
    ("a record of another manifest", lambda folder: write_manifest(folder, ["target-b", "target-a"]),
     ("refused", "its manifest is another")),
    ("a file that the manifest does not list", lambda folder: (folder / "extra").write_text("x"),
     ("refused", "holds ['extra'] beyond its manifest's files")),
    ("a file that differs from its manifest's hash",
     lambda folder: (folder / release_files.source_archive(VERSION)).write_bytes(b"changed"),
     ("refused", "its sha256 is not the manifest's")),
    ("a record without a part", lambda folder: edit_record(folder, lambda data: data["parts"].pop("rebuild")),
     ("refused", "names the parts")),
    ("a record that is no JSON", lambda folder: record(folder).write_text("{"), ("refused", "cannot be read")),
    # What a write that was killed leaves beside the record: a new check's removal clears it.
    ("a killed write's leftover, removed by the next check", leftover_then_check, "signs"),
]

# A record is written only of the manifest that the check began with, and of every part.
WRITES = [
    ("the manifest changed while it was checked", {"began_with": "0" * 64}, PASSED, "changed while it was checked"),
    ("a part left out", {}, {"rebuild": "passed", "packages": "passed"}, "a record holds each of"),
    ("an outcome neither passed nor not run", {}, {**PASSED, "site": "failed"}, "a record holds each of"),
]


def outcome(folder):
    found, incomplete = check_record.require(folder)
    if found:
        return ("refused", "\n".join(found))
    if incomplete:
        return ("incomplete", "\n".join(incomplete))
    return "signs"


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        for number, (name, change, want) in enumerate(CASES):
            folder = Path(scratch) / f"release-{number}"
            make_release(folder)
            change(folder)
            got = outcome(folder)
            if not (got == want or (isinstance(want, tuple) and got[0] == want[0] and want[1] in got[1])):
                failed += 1
                print(f"FAIL {name}: {got!r}, not {want!r}")
        for number, (name, options, outcomes, words) in enumerate(WRITES):
            folder = Path(scratch) / f"write-{number}"
            make_release(folder, outcomes=None)
            try:
                check_record.write(folder, outcomes, **options)
                got = "written"
            except SystemExit as stop:
                got = str(stop)
            if words not in got or record(folder).exists():
                failed += 1
                print(f"FAIL {name}: {got!r}, not a refusal saying {words!r} and no record")
    total = len(CASES) + len(WRITES)
    print(f"{total - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The record of a whole check of a release folder, which tools/check writes
last, once everything that it ran has passed, and tools/sign requires. This
file alone knows where the record is and what it holds.

usage: check_record.py remove DIST
           takes the record of DIST away (a check does first)
       check_record.py write DIST MANIFEST_SHA256 PART=OUTCOME...
           records that the check of DIST, whose manifest had MANIFEST_SHA256 when
           the check began, ended: each of PARTS, "passed" or "not run: WHY"
       check_record.py require DIST [--allow-incomplete]
           fails, saying why, unless DIST is the release whose check the record
           holds, every part passed and the manifest holds every target of the
           release's own cmake/targets.json (its source archive's);
           --allow-incomplete lets a part that did not run, or a target that the
           release lacks, pass (said, not failed)

The record is JSON, in DIST beside the release: the manifest's sha256, and
for each part its outcome. It is written whole or not at all (into a
temporary file, then renamed), so a check that is killed leaves none.
"""

import json
import os
import sys
import tarfile
import tempfile
from pathlib import Path

import manifest
import release_files

RECORD = "checked.json"
# What a whole check runs: the rebuild bit for bit, every package's checks,
# and the signed site over time.
PARTS = ("rebuild", "packages", "site")
PASSED = "passed"


def remove(dist):
    """The record of DIST, and what a write that was killed left of one."""
    for path in [Path(dist) / RECORD, *Path(dist).glob(f".{RECORD}.*")]:
        path.unlink(missing_ok=True)


def write(dist, outcomes, began_with=None):
    """Records OUTCOMES (each of PARTS: PASSED, or "not run: WHY") of the check of DIST, whose
    manifest had the sha256 BEGAN_WITH, where given, when the check began."""
    dist = Path(dist)
    if sorted(outcomes) != sorted(PARTS) or not all(
            outcome == PASSED or outcome.startswith("not run: ") for outcome in outcomes.values()):
        raise SystemExit(f"check_record.py: a record holds each of {', '.join(PARTS)}, passed or"
                         f" 'not run: WHY', not {outcomes}")
    # A record that this one replaces may stand beside the release.
    found = manifest.problems(dist, beside=[RECORD])
    if began_with and not found and manifest.sha256(dist / release_files.MANIFEST) != began_with:
        found.append(f"{dist}'s manifest changed while it was checked")
    if found:
        raise SystemExit("check_record.py: " + "\n".join(found))
    record = {"manifest_sha256": manifest.sha256(dist / release_files.MANIFEST),
              "parts": {part: outcomes[part] for part in PARTS}}
    with tempfile.NamedTemporaryFile("w", dir=dist, prefix=f".{RECORD}.", delete=False) as temporary:
        json.dump(record, temporary, indent=2)
        temporary.write("\n")
        temporary.flush()
        os.fsync(temporary.fileno())
    os.chmod(temporary.name, 0o644)
    os.replace(temporary.name, dist / RECORD)


def require(dist):
    """What keeps DIST from being signed: problems, and what it lacks of a whole release
    (which --allow-incomplete lets pass)."""
    dist = Path(dist)
    if not (dist / RECORD).is_file():
        return [f"{dist} holds no record of a check that ended: run tools/check on it first"], []
    try:
        record = json.loads((dist / RECORD).read_text(encoding="utf-8"))
        parts, digest = dict(record["parts"]), str(record["manifest_sha256"])
    except (ValueError, KeyError, TypeError) as error:
        return [f"{dist}'s record cannot be read ({type(error).__name__}: {error}): run tools/check again"], []
    if sorted(parts) != sorted(PARTS):
        return [f"{dist}'s record names the parts {sorted(parts)}, not {list(PARTS)}"], []
    found = manifest.problems(dist, beside=[RECORD])
    if not found and digest != manifest.sha256(dist / release_files.MANIFEST):
        found.append(f"{dist} is not the release that tools/check passed: its manifest is another")
    if found:
        return found, []
    incomplete = [f"its check did not run every part: {part}: {outcome}"
                  for part, outcome in parts.items() if outcome != PASSED]
    listed = manifest.read(dist)
    missing = [preset for preset in release_targets(dist, listed) if preset not in listed.targets]
    if missing:
        incomplete.append(f"it lacks targets of its cmake/targets.json, which a published release holds:"
                          f" {' '.join(missing)}")
    return [], incomplete


def release_targets(dist, listed):
    """The preset of every target of the release's own cmake/targets.json, as its source
    archive holds it: what a published release has."""
    archive = Path(dist) / listed.of_kind("source")[0].name
    with tarfile.open(archive) as tar:
        targets = tar.extractfile(f"{release_files.top_folder(archive.name)}/cmake/targets.json")
        return [target["preset"] for target in json.load(targets)["targets"]]


def main(argv):
    if argv[:1] == ["remove"] and len(argv) == 2:
        remove(argv[1])
    elif argv[:1] == ["write"] and len(argv) > 3:
        write(argv[1], dict(outcome.split("=", 1) for outcome in argv[3:]), began_with=argv[2])
    elif argv[:1] == ["require"] and len(argv) in (2, 3) and argv[2:] in ([], ["--allow-incomplete"]):
        found, incomplete = require(argv[1])
        if found:
            raise SystemExit("\n".join(found))
        if incomplete and len(argv) == 2:
            raise SystemExit("\n".join([*incomplete, "(tools/sign --allow-incomplete signs it all the same)"]))
        for reason in incomplete:
            print(f"signing all the same (--allow-incomplete): {reason}")
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])

#!/usr/bin/env python3
"""The release's public keys, as packaging/keys/ holds them, and the files of
the keyring packages made from them. Read here rather than by gpg, which
writes a keybox where a keyring is asked for, and whose output the build
could not pin: a key's packets are copied as they were committed.

usage: signing_keys.py fingerprints [FILE...]
           the fingerprint of each key that packaging/keys/ holds, or that the
           FILEs hold (armored or binary), a line each, in their order
       signing_keys.py carried RELEASE OUTPUT
           the keys that the keyring packages of the release in the folder RELEASE
           carry, as one binary keyring, into OUTPUT: empty where it has none
       signing_keys.py stage FOLDER
           the files that the keyring packages hold, written into FOLDER (their
           names are below); fails, saying why, on a key that cannot be read
"""

import base64
import hashlib
import json
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# Each public key of the release, as `gpg --armor --export FINGERPRINT` writes
# it, named FINGERPRINT.asc: the keys that the keyring packages carry, and
# that tools/sign requires of a release that it signs with one.
KEYS_FOLDER = ROOT / "packaging/keys"
# What the keyring packages are made of, by name in the folder that
# `stage` writes: every key in one binary keyring, which apt's Signed-By and
# pacman-key --populate read, and pacman's list of the keys that it trusts;
# the repository files that the rpm package holds; each key armored, by its
# fingerprint, where those files name it (rpm_key_file).
KEYRING = "keyring.gpg"
TRUSTED = "trusted"
DNF_REPOSITORY = "dnf.repo"
ZYPPER_REPOSITORY = "zypper.repo"
RPM_KEY_FOLDER = "/etc/pki/rpm-gpg"


def rpm_key_file(fingerprint):
    return f"RPM-GPG-KEY-addints-{fingerprint}"


def crc24(data):
    """The checksum of OpenPGP's armor (RFC 4880, 6.1)."""
    crc = 0xB704CE
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


ARMOR = "PGP PUBLIC KEY BLOCK"


def dearmored(text, name):
    """The packets of the armored public key block TEXT; its checksum must hold."""
    lines = [line.strip() for line in text.strip().splitlines()]
    if lines[:1] != [f"-----BEGIN {ARMOR}-----"] or lines[-1:] != [f"-----END {ARMOR}-----"]:
        raise SystemExit(f"signing_keys.py: {name} is no armored OpenPGP public key block")
    body = lines[lines.index("") + 1:-1] if "" in lines else []
    if not body or not body[-1].startswith("="):
        raise SystemExit(f"signing_keys.py: {name} has no armor checksum")
    data = base64.b64decode("".join(body[:-1]))
    if base64.b64decode(body[-1][1:]) != crc24(data).to_bytes(3, "big"):
        raise SystemExit(f"signing_keys.py: {name}: its armor checksum does not hold")
    return data


def packets(data, name):
    """(tag, body) of each OpenPGP packet of DATA, old format or new (RFC 4880, 4.2)."""
    position = 0

    def octets(start, count):
        if start + count > len(data):
            raise SystemExit(f"signing_keys.py: {name}: a packet's header runs past its end")
        return data[start:start + count]

    while position < len(data):
        header = data[position]
        if not header & 0x80:
            raise SystemExit(f"signing_keys.py: {name}: no OpenPGP packet at byte {position}")
        if header & 0x40:
            tag, first = header & 0x3F, octets(position + 1, 1)[0]
            if first < 192:
                length, start = first, position + 2
            elif first < 224:
                length, start = ((first - 192) << 8) + octets(position + 2, 1)[0] + 192, position + 3
            elif first == 255:
                length, start = int.from_bytes(octets(position + 2, 4), "big"), position + 6
            else:
                raise SystemExit(f"signing_keys.py: {name}: a partial length, which no key packet has")
        else:
            if header & 0x03 == 3:
                raise SystemExit(f"signing_keys.py: {name}: an indeterminate length, which no key packet has")
            tag, size = (header >> 2) & 0x0F, (1, 2, 4)[header & 0x03]
            length, start = int.from_bytes(octets(position + 1, size), "big"), position + 1 + size
        if start + length > len(data):
            raise SystemExit(f"signing_keys.py: {name}: a packet runs past its end")
        yield tag, data[start:start + length]
        position = start + length


def fingerprints(data, name):
    """The fingerprint of each primary key of DATA, a keyring's packets: a version 4 key's
    is the SHA-1 of its packet (RFC 4880, 12.2), which every family of the site reads."""
    found = []
    for tag, body in packets(data, name):
        if tag == 6:
            if body[:1] != b"\x04":
                raise SystemExit(f"signing_keys.py: {name}: a key of version {body[:1].hex() or 'none'}, not 4")
            found.append(hashlib.sha1(b"\x99" + len(body).to_bytes(2, "big") + body).hexdigest().upper())
    return found


def read(path):
    """The packets of the key file PATH, armored or binary."""
    data = Path(path).read_bytes()
    if not data.startswith(b"-----BEGIN"):
        return data
    try:
        return dearmored(data.decode("ascii"), path.name)
    except (UnicodeDecodeError, ValueError) as error:
        raise SystemExit(f"signing_keys.py: {path.name}: its armor cannot be read: {error}") from None


def committed():
    """(fingerprint, armored text, packets) of each key of KEYS_FOLDER, by fingerprint: each file
    holds one key and is named after it."""
    keys = []
    for path in sorted(KEYS_FOLDER.glob("*")):
        if not path.read_bytes().startswith(b"-----BEGIN"):
            raise SystemExit(f"signing_keys.py: {path.relative_to(ROOT)} is not armored, as gpg --armor --export"
                             " writes a key")
        data = read(path)
        held = fingerprints(data, path.name)
        if len(held) != 1 or path.name != f"{held[0]}.asc":
            raise SystemExit(f"signing_keys.py: {path.relative_to(ROOT)} must hold one public key and be named after"
                             f" its fingerprint, FINGERPRINT.asc; it holds {held or 'none'}")
        keys.append((held[0], path.read_text(encoding="ascii"), data))
    return keys


def repository(name, site, keys, settings):
    """A repository file of the rpm site at SITE, whose section is NAME, that checks the
    packages and the index with KEYS (fingerprints), as rpm_key_file names them."""
    urls = " ".join(f"file://{RPM_KEY_FOLDER}/{rpm_key_file(key)}" for key in keys)
    lines = [f"[{name}]", f"name={name}", f"baseurl={site}/rpm", *settings, f"gpgkey={urls}"]
    return "".join(f"{line}\n" for line in lines)


def site():
    """Where the site is published, for the repository files; a key committed needs one."""
    package = json.loads((ROOT / "packaging/package.json").read_text(encoding="utf-8"))
    if not package["site"]:
        raise SystemExit("signing_keys.py: packaging/keys/ holds a key, and packaging/package.json names no site,"
                         " which the keyring packages' repository files point at")
    return package["site"].rstrip("/")


def stage(folder):
    keys = committed()
    if not keys:
        raise SystemExit("signing_keys.py: packaging/keys/ holds no key; a release without one has no keyring package")
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for stale in folder.iterdir():
        stale.unlink()
    (folder / KEYRING).write_bytes(b"".join(data for _, _, data in keys))
    # 4, marginal owner trust, as Arch's keyring lists its master keys:
    # pacman-key --populate signs each listed key locally, which makes it valid.
    (folder / TRUSTED).write_text("".join(f"{key}:4:\n" for key, _, _ in keys), encoding="ascii")
    for key, text, _ in keys:
        (folder / rpm_key_file(key)).write_text(text, encoding="ascii")
    listed = [key for key, _, _ in keys]
    (folder / DNF_REPOSITORY).write_text(repository("addints", site(), listed,
                                                    ["gpgcheck=1", "repo_gpgcheck=1"]), encoding="utf-8")
    (folder / ZYPPER_REPOSITORY).write_text(repository("addints", site(), listed, [
        "enabled=1", "autorefresh=1", "type=rpm-md", "gpgcheck=1", "repo_gpgcheck=1", "pkg_gpgcheck=1"]),
        encoding="utf-8")


def carried(release):
    """The packets of the keys that the first keyring package of the release in the folder
    RELEASE carries (its manifest's), or none: tools/sign holds the signing key to them."""
    import manifest
    import package_files
    import tempfile
    package = next((file for file in manifest.read(release).packages() if file.entry.key_files), None)
    if package is None:
        return b""
    with tempfile.TemporaryDirectory() as scratch:
        folder = package_files.extract(Path(release) / package.name, scratch)
        return b"".join(read(path) for path in sorted(folder.glob(package.entry.key_files)))


def main(argv):
    if argv[:1] == ["fingerprints"]:
        keys = ([key for path in argv[1:] for key in fingerprints(read(Path(path)), path)] if argv[1:]
                else [key for key, _, _ in committed()])
        sys.stdout.write("".join(f"{key}\n" for key in keys))
    elif argv[:1] == ["carried"] and len(argv) == 3:
        Path(argv[2]).write_bytes(carried(argv[1]))
    elif argv[:1] == ["stage"] and len(argv) == 2:
        stage(argv[1])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])

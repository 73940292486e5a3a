#!/usr/bin/env python3
"""Makes an archive that CPack wrote say nothing of who wrote it.

usage: unowned_archives.py ARCHIVE...
       ARCHIVE.tar.gz: every entry is given to 0/0 with no user or group
                       name, and the tar compressed again (gzip -9n)
       ARCHIVE.zip:    the same for the owner fields of every entry, in place
       ARCHIVE.deb, .rpm, .pkg.tar.zst:
                       left as it is: dpkg's and nfpm's entries are root's

CPack records the builder's user and group in every entry, so a release made
by another user would otherwise be other bytes. Only the owner fields change:
the entries, their order, modes and times stay as CPack wrote them. gzip
compresses the tarball, as it does the man page: -n keeps its name and time
out, and its output does not change between its releases, whatever zlib the
machine has.
"""

import gzip
import struct
import subprocess
import sys
from pathlib import Path

BLOCK = 512
# ustar header fields: (offset, length).
UID, GID, CHECKSUM, TYPE, UNAME, GNAME = (108, 8), (116, 8), (148, 8), (156, 1), (265, 32), (297, 32)
# Regular files and folders: any other entry (a pax or GNU long-name header
# above all, which may carry names of its own) stops the release.
PLAIN_TYPES = {b"0", b"5"}
# The zip extra field that holds a Unix owner, Info-ZIP's "ux" (a version,
# then the sized UID and GID): the one that CPack writes.
UNIX_OWNER = 0x7875
# Packages whose packers give every entry to root, whoever runs them.
ROOTS_OWN = (".deb", ".rpm", ".pkg.tar.zst")


def fail(message):
    raise SystemExit(f"unowned_archives.py: {message}")


def field(header, place, value):
    offset, length = place
    header[offset:offset + length] = value.ljust(length, b"\0")[:length]


def unowned_tar(data):
    data = bytearray(data)
    at = 0
    while at + BLOCK <= len(data):
        header = data[at:at + BLOCK]
        if not any(header):
            break
        kind = bytes(header[TYPE[0]:TYPE[0] + 1])
        if kind not in PLAIN_TYPES:
            fail(f"tar entry of type {kind!r} at {at}: only files and folders are expected")
        field(header, UID, b"0000000")
        field(header, GID, b"0000000")
        field(header, UNAME, b"")
        field(header, GNAME, b"")
        field(header, CHECKSUM, b" " * 8)
        field(header, CHECKSUM, b"%06o\0 " % sum(header))
        data[at:at + BLOCK] = header
        size = int(bytes(header[124:136]).strip(b"\0 ") or b"0", 8)
        at += BLOCK + (size + BLOCK - 1) // BLOCK * BLOCK
    return bytes(data)


def unowned_extra(data, start, length):
    """Zeroes the owner in the extra fields of data[start:start + length]."""
    at, end = start, start + length
    while at + 4 <= end:
        kind, size = struct.unpack_from("<HH", data, at)
        body = at + 4
        if kind == UNIX_OWNER:
            uid_size = data[body + 1]
            gid_size = data[body + 2 + uid_size]
            data[body + 2:body + 2 + uid_size] = bytes(uid_size)
            data[body + 3 + uid_size:body + 3 + uid_size + gid_size] = bytes(gid_size)
        at = body + size


def unowned_zip(data):
    """Walks the central directory, which has every entry's sizes (a local
    header may leave them to a data descriptor after the data), and the local
    header that each entry points to."""
    data = bytearray(data)
    end = data.rfind(b"PK\x05\x06")
    if end < 0:
        fail("no end of central directory: not a zip")
    entries, = struct.unpack_from("<H", data, end + 10)
    at, = struct.unpack_from("<I", data, end + 16)
    for _ in range(entries):
        if data[at:at + 4] != b"PK\x01\x02":
            fail(f"no central directory entry at {at}")
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + 28)
        local, = struct.unpack_from("<I", data, at + 42)
        unowned_extra(data, at + 46 + name_length, extra_length)
        if data[local:local + 4] != b"PK\x03\x04":
            fail(f"no local header at {local}")
        local_name_length, local_extra_length = struct.unpack_from("<HH", data, local + 26)
        unowned_extra(data, local + 30 + local_name_length, local_extra_length)
        at += 46 + name_length + extra_length + comment_length
    return bytes(data)


def main(archives):
    for archive in map(Path, archives):
        if archive.name.endswith(".tar.gz"):
            tar = unowned_tar(gzip.decompress(archive.read_bytes()))
            archive.write_bytes(subprocess.run(["gzip", "-9n", "-c"], input=tar, stdout=subprocess.PIPE,
                                               check=True).stdout)
        elif archive.suffix == ".zip":
            archive.write_bytes(unowned_zip(archive.read_bytes()))
        elif archive.suffix == ".json":  # what CPack's External generator hands nfpm: not shipped
            continue
        elif not archive.name.endswith(ROOTS_OWN):
            fail(f"{archive.name}: not a .tar.gz, .zip, .deb, .rpm or .pkg.tar.zst")
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    sys.exit(main(sys.argv[1:]))

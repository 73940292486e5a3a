#!/usr/bin/env python3
"""Takes the builder's user and group names out of the tarballs that CPack
wrote.

usage: unowned_archives.py PACKAGE...
       PACKAGE.tar.gz: every entry's user and group names emptied, and the tar
                       compressed again (gzip -9n)
       any other:      left as it is (zips hold no names; dpkg's and nfpm's
                       entries are root's)

CPack gives every archive entry to 0/0 (CPACK_ARCHIVE_UID and _GID, CMake 4.3
and later), but a tarball's entries still carry the builder's names, read
from the machine ("nobody", "nogroup"), and CPack has no setting for them:
a release made by another user would otherwise be other bytes. Only those
two fields and the checksum change: the entries, their order, owners, modes
and times stay as CPack wrote them. gzip -n keeps its name and time out, and
its output does not change between its releases, whatever zlib the machine
has.
"""

import gzip
import subprocess
import sys
from pathlib import Path

BLOCK = 512
# ustar header fields: (offset, length).
CHECKSUM, SIZE, TYPE, UNAME, GNAME = (148, 8), (124, 12), (156, 1), (265, 32), (297, 32)
# Regular files and folders: any other entry (a pax or GNU long-name header
# above all, which may carry names of its own) stops the release.
PLAIN_TYPES = {b"0", b"5"}


def field(header, place, value):
    offset, length = place
    header[offset:offset + length] = value.ljust(length, b"\0")[:length]


def unnamed_tar(data):
    data = bytearray(data)
    at = 0
    while at + BLOCK <= len(data):
        header = data[at:at + BLOCK]
        if not any(header):
            break
        kind = bytes(header[TYPE[0]:TYPE[0] + 1])
        if kind not in PLAIN_TYPES:
            raise SystemExit(f"unowned_archives.py: tar entry of type {kind!r} at {at}:"
                             " only files and folders are expected")
        field(header, UNAME, b"")
        field(header, GNAME, b"")
        field(header, CHECKSUM, b" " * 8)
        field(header, CHECKSUM, b"%06o\0 " % sum(header))
        data[at:at + BLOCK] = header
        size = int(bytes(header[SIZE[0]:SIZE[0] + SIZE[1]]).strip(b"\0 ") or b"0", 8)
        at += BLOCK + (size + BLOCK - 1) // BLOCK * BLOCK
    return bytes(data)


def main(packages):
    for package in map(Path, packages):
        if package.name.endswith(".tar.gz"):
            tar = unnamed_tar(gzip.decompress(package.read_bytes()))
            package.write_bytes(subprocess.run(["gzip", "-9n", "-c"], input=tar, stdout=subprocess.PIPE,
                                               check=True).stdout)
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Fails unless a Windows executable carries the version resource it should.

usage: check_version_resource.py EXECUTABLE VERSION DESCRIPTION COPYRIGHT

Windows shows these under the file's Properties, Details; installers and
inventory tools read them to tell one release from another.
"""

import sys

import pefile


def fixed_version(high, low):
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"


def read_resource(executable):
    """Returns (the fixed file and product versions, the strings)."""
    pe = pefile.PE(executable)
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        raise SystemExit(f"FAIL: {executable} has no version resource")
    fixed = pe.VS_FIXEDFILEINFO[0]
    versions = (fixed_version(fixed.FileVersionMS, fixed.FileVersionLS),
                fixed_version(fixed.ProductVersionMS, fixed.ProductVersionLS))
    strings = {}
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({key.decode(): value.decode() for key, value in table.entries.items()})
    return versions, strings


def main(executable, version, description, copyright_line):
    versions, strings = read_resource(executable)
    want_strings = {
        "FileVersion": version,
        "ProductVersion": version,
        "ProductName": "addints",
        "FileDescription": description,
        "LegalCopyright": copyright_line,
        "OriginalFilename": "addints.exe",
    }
    print(f"{executable}: file and product version {versions}, strings {strings}")
    wrong = [f"{name} is {strings.get(name)!r}, not {want!r}"
             for name, want in want_strings.items() if strings.get(name) != want]
    wrong += [f"fixed version {got} is not {version}.0"
              for got in versions if got != f"{version}.0"]
    for line in wrong:
        print(f"FAIL: {line}")
    return 1 if wrong else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))

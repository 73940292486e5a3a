#!/usr/bin/env python3
"""Fails unless a Windows executable imports only DLLs that Windows ships.

usage: check_imports.py OBJDUMP EXECUTABLE

A user copies addints.exe anywhere and runs it; a MinGW runtime DLL
(libstdc++-6.dll, libgcc_s_*.dll, libwinpthread-1.dll) would not be there.
"""

import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ucrtbase.dll", "ntdll.dll",
               "advapi32.dll", "user32.dll", "shell32.dll", "ws2_32.dll"}


def is_system(dll):
    return dll.lower() in SYSTEM_DLLS or dll.lower().startswith("api-ms-win-")


def main(objdump, executable):
    headers = subprocess.run([objdump, "-p", executable], check=True,
                             capture_output=True, text=True).stdout
    dlls = re.findall(r"^\s*DLL Name:\s*(\S+)", headers, re.MULTILINE)
    foreign = [dll for dll in dlls if not is_system(dll)]
    print(f"{executable} imports: {', '.join(dlls) or 'nothing'}")
    if not dlls:
        print("FAIL: no import table found; is this a Windows executable?")
        return 1
    if foreign:
        print(f"FAIL: not shipped with Windows: {', '.join(foreign)}")
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))

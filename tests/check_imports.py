#!/usr/bin/env python3
"""Fails unless a Windows executable imports only DLLs that Windows ships.

usage: check_imports.py EXECUTABLE

A user copies addints.exe anywhere and runs it; a MinGW runtime DLL
(libstdc++-6.dll, libgcc_s_*.dll, libwinpthread-1.dll) would not be there.
The Universal C Runtime's API sets (api-ms-win-crt-*) come with Windows 10
and later, and with the update that brings the runtime to Windows 7 and 8.1.
"""

import sys

import pefile

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ucrtbase.dll", "ntdll.dll",
               "advapi32.dll", "user32.dll", "shell32.dll", "ws2_32.dll"}


def is_system(dll):
    return dll.lower() in SYSTEM_DLLS or dll.lower().startswith("api-ms-win-")


def imported_dlls(executable):
    pe = pefile.PE(executable)
    return [entry.dll.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]


def import_problems(executable):
    """What is wrong with the executable's imports: nothing, if Windows has them all."""
    dlls = imported_dlls(executable)
    if not dlls:
        return ["no import table found; is this a Windows executable?"]
    foreign = [dll for dll in dlls if not is_system(dll)]
    return [f"not shipped with Windows: {', '.join(foreign)}"] if foreign else []


def main(executable):
    print(f"{executable} imports: {', '.join(imported_dlls(executable)) or 'nothing'}")
    problems = import_problems(executable)
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))

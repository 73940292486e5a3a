#!/usr/bin/env python3
"""Fails when a fact that the documents repeat disagrees with its source.

usage: check_docs.py ROOT

Each fact is kept in one file, and the others that state it are held to it:
- the system calls of the shipped x86-64 program: docs/syscalls-linux-x86_64.txt,
  repeated by docs/syscalls.md (each call and its reason, and the row of the
  program as qemu shows it, which has no execve), the README and the manual
  (each call, and how many);
- the start-up figures: the run recorded in docs/benchmark.md by tools/bench,
  copied into the tables of the README and docs/startup.md;
- the hosts and Python versions that the pinned wheels serve: the "# hosts:"
  and "# python:" lines of tools/*-requirements.txt, told in docs/releases.md;
- the oldest Windows promised: the "# oldest:" line of
  tests/windows-imports.txt, which the imports check holds the programs to,
  told in the README's Install section;
- the packages' file names: packaging/release_files.py, whose pattern of each
  the README's Install section and docs/releases.md give;
- the signed site's layout: packaging/release_files.py's SITE, whose folders
  and files the README's addresses and docs/releases.md's table of the site
  name;
- the upload's order: packaging/release_files.py's PUBLISH_ORDER, whose stages
  docs/releases.md's table of the upload order names, in their order.
(The tables that list the targets tools/targets writes, and checks.)
"""

import re
import sys
from pathlib import Path

NUMBER_WORDS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
                "ten", "eleven", "twelve"]


def section(text, heading):
    """The lines under a Markdown heading, up to the next heading of its level or above."""
    level = heading.split()[0]
    text = "\n" + text
    start = text.index(f"\n{heading}\n") + len(heading) + 2
    rest = re.search(rf"^#{{1,{len(level)}}} ", text[start:], re.MULTILINE)
    return text[start:start + rest.start()] if rest else text[start:]


def table_rows(text):
    """The cells of each body row of the first Markdown table in text."""
    lines = [line for line in text.splitlines() if line.startswith("|")]
    rows = [[cell.strip() for cell in line.strip("|").split("|")] for line in lines]
    end = next((i for i, line in enumerate(lines[1:], 1) if not line.startswith("|")), len(lines))
    return [row for row in rows[2:end]]


def plain(text):
    return text.replace("`", "").replace("*", "").strip()


def disagreement(what, source, copy, want, got):
    if want == got:
        return []
    return [f"{copy} {what} does not agree with {source}:\n     want {want}\n     got  {got}"]


def check_syscalls(root):
    source = "docs/syscalls-linux-x86_64.txt"
    calls = []
    for line in (root / source).read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.startswith("#"):
            name, _, why = line.partition("#")
            calls.append((name.strip(), why.strip()))
    names = [name for name, _ in calls]
    count = NUMBER_WORDS[len(names)]

    guide = (root / "docs/syscalls.md").read_text(encoding="utf-8")
    rows = table_rows(section(guide, "## The shipped Linux x86-64 program"))
    problems = disagreement("calls and reasons", source, "docs/syscalls.md",
                            [(n, plain(w)) for n, w in calls],
                            [(plain(n), plain(w)) for n, w in rows])

    readme = section((root / "README.md").read_text(encoding="utf-8"), "## In a sandbox")
    problems += disagreement("calls", source, "README.md (In a sandbox)", names,
                             re.findall(r"`([a-z_0-9]+)`", readme))
    if f" {count} " not in readme.replace("\n", " "):
        problems.append(f"README.md (In a sandbox) does not say that the calls are {count}")

    # Under qemu-x86_64, which shows no execve, the same program shows the rest.
    rows = table_rows(section(guide, "## The other Linux programs"))
    emulated = next((row[1] for row in rows if plain(row[0]) == "linux-x86_64"), "")
    problems += disagreement("linux-x86_64 row", source, "docs/syscalls.md (The other Linux programs)",
                             [name for name in names if name != "execve"],
                             re.findall(r"`([a-z_0-9]+)`", emulated))

    manual = (root / "src/addints.1.in").read_text(encoding="utf-8")
    security = manual[manual.index(".Sh SECURITY CONSIDERATIONS"):]
    security = security[:security.find("\n.Sh ", 1) if "\n.Sh " in security[1:] else None]
    problems += disagreement("calls", source, "src/addints.1.in (SECURITY CONSIDERATIONS)", names,
                             re.findall(r"^\.Ql ([a-z_0-9]+)", security, re.MULTILINE))
    if f"\n{count} at most" not in security and f" {count} at most" not in security:
        problems.append(f"src/addints.1.in does not say that the calls are {count} at most")
    return problems


# The rows of the README's and startup.md's tables, by the contestant of
# docs/benchmark.md that each shows.
STARTUP_ROWS = {
    "raw system calls, no C library (the floor)": "floor",
    "empty main, static musl": "static musl, empty main",
    "addints as shipped: musl and libc++, with the layout": "addints, as shipped (musl)",
    "addints, the same as a static PIE": "addints, static PIE (musl)",
    "empty main, static glibc": "static glibc, empty main",
    "addints, the release preset's build (glibc and libstdc++)": "addints, release preset (glibc)",
}


def check_startup(root):
    source = "docs/benchmark.md"
    measured = {plain(row[0]): row for row in
                table_rows((root / source).read_text(encoding="utf-8").split("One run with stdin")[1])}
    glibc_us = int(measured["static glibc, empty main"][1])
    problems = []
    for copy, text in (("README.md", section((root / "README.md").read_text(encoding="utf-8"),
                                             "## Start-up cost")),
                       ("docs/startup.md", section((root / "docs/startup.md").read_text(encoding="utf-8"),
                                                   "## What it costs"))):
        for row in table_rows(text):
            name = plain(row[0])
            if name not in STARTUP_ROWS:
                problems.append(f"{copy}: the start-up row {name!r} stands for no contestant of {source}")
                continue
            run = measured[STARTUP_ROWS[name]]
            # time, its ratio to the empty glibc program's, faults (perf stat), instructions
            want = [run[1], f"{int(run[1]) / glibc_us:.2f}", run[6], run[3]]
            problems += disagreement(f"row {name!r}", source, copy, want, [plain(cell) for cell in row[1:]])
    return problems


def check_pins(root):
    releases = (root / "docs/releases.md").read_text(encoding="utf-8")
    problems = []
    for requirements in sorted((root / "tools").glob("*-requirements.txt")):
        text = requirements.read_text(encoding="utf-8")
        hosts = re.search(r"^# hosts: *(.*)$", text, re.MULTILINE).group(1).split()
        python = re.search(r"^# python: *(.*)$", text, re.MULTILINE).group(1)
        row = next((r for r in table_rows(section(releases, "## The pinned tools"))
                    if plain(r[0]) == f"tools/{requirements.name}"), None)
        if row is None:
            problems.append(f"docs/releases.md (The pinned tools) has no row for tools/{requirements.name}")
            continue
        problems += disagreement(f"hosts of tools/{requirements.name}", f"tools/{requirements.name}",
                                 "docs/releases.md", sorted(hosts),
                                 sorted(re.split(r",\s*|\s+and\s+", plain(row[2]))))
        problems += disagreement(f"Python of tools/{requirements.name}", f"tools/{requirements.name}",
                                 "docs/releases.md", python, plain(row[3]).replace(" and ", " "))
    return problems


def check_windows(root):
    table = (root / "tests/windows-imports.txt").read_text(encoding="utf-8")
    oldest = re.search(r"^# oldest: *(\S+)", table, re.MULTILINE).group(1)
    install = section((root / "README.md").read_text(encoding="utf-8"), "## Install")
    promised = sorted(set(re.findall(r"Windows \S+ and later", install)))
    return disagreement("Windows promised", "tests/windows-imports.txt", "README.md (Install)",
                        [f"Windows {oldest} and later"], promised)


def release_files_of(root):
    sys.path.insert(0, str(root / "packaging"))
    # Run by hand too: no bytecode in the tree, which the release would take for a change.
    sys.dont_write_bytecode = True
    import release_files
    return release_files


def check_site_layout(root):
    """The README's addresses in the site and docs/releases.md's table of it name the
    folders and files of packaging/release_files.py's SITE, each of them and no other."""
    layout = sorted(release_files_of(root).SITE.values())
    readme = section((root / "README.md").read_text(encoding="utf-8"), "## Install")
    named = sorted(set(re.findall(r"<site>/([A-Za-z0-9_.-]+)", readme)))
    problems = disagreement("addresses in the site", "packaging/release_files.py (SITE)", "README.md (Install)",
                            layout, named)
    apt = [release_files_of(root).APT_SUITE, release_files_of(root).APT_COMPONENT]
    problems += disagreement("apt suite and component", "packaging/release_files.py", "README.md (Install)", apt,
                             [re.search(rf"'{field}: (\S+)'", readme)[1] for field in ("Suites", "Components")])
    rows = table_rows(section((root / "docs/releases.md").read_text(encoding="utf-8"),
                              "## Signing and the repositories"))
    # Each row's first path; the names after it are of files beside it.
    named = sorted({re.search(r"`([^`]+)`", row[0])[1].split("/")[0] for row in rows})
    return problems + disagreement("table of the site", "packaging/release_files.py (SITE)", "docs/releases.md",
                                   layout, named)


def check_publish_order(root):
    """docs/releases.md's table of the upload order names the stages of PUBLISH_ORDER, in
    their order."""
    text = section((root / "docs/releases.md").read_text(encoding="utf-8"), "## Indexes that cannot be frozen or torn")
    stages = [plain(row[0]) for row in table_rows(text[text.index("**The upload order.**"):])]
    return disagreement("table of the upload order", "packaging/release_files.py (PUBLISH_ORDER)",
                        "docs/releases.md", [name for name, _ in release_files_of(root).PUBLISH_ORDER], stages)


def check_file_names(root):
    release_files = release_files_of(root)
    problems = []
    for kind, entry in release_files.KINDS.items():
        # The README's table names the CPU of a package's field by its platform, and of a wheel by its tags; a
        # package of any CPU has its family's word for it.
        cpu = entry.any_cpu or {"package": "<platform>", "wheel": "<tags>"}.get(entry.cpu_field, "<arch>")
        pattern = release_files.file_name(kind, "<version>", cpu, release="<release>")
        for copy, text in (("README.md (Install)", section((root / "README.md").read_text(encoding="utf-8"),
                                                           "## Install")),
                           ("docs/releases.md", (root / "docs/releases.md").read_text(encoding="utf-8"))):
            if entry.family in release_files.ARCHIVES and copy == "docs/releases.md":
                continue
            if f"`{pattern}`" not in text:
                problems.append(f"{copy} does not give the {kind} pattern of packaging/release_files.py, {pattern}")
    return problems


def main(root):
    root = Path(root)
    failed = 0
    checks = [("system calls", check_syscalls),
              ("start-up figures", check_startup), ("pinned hosts", check_pins),
              ("oldest Windows", check_windows), ("file names", check_file_names),
              ("the site's layout", check_site_layout), ("the upload order", check_publish_order)]
    for name, check in checks:
        problems = check(root)
        print(f"{'FAIL' if problems else 'ok'} {name}")
        for problem in problems:
            print(f"     {problem}")
        failed += bool(problems)
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    sys.exit(main(sys.argv[1]))

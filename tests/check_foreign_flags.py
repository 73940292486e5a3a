#!/usr/bin/env python3
"""Checks the compile and link lines of a build that nothing here can run.

usage: check_foreign_flags.py {macos,msvc} BUILD_DIR

BUILD_DIR is a configured build for macOS (clang with an Apple target) or for
MSVC (clang-cl and lld-link). The compile line from compile_commands.json and
the link line from the target's link.txt are run again, on an empty source, by
the LLVM tool that stands in for the real one: clang for Apple clang, clang-cl
for cl.exe, ld64.lld for Apple's ld, lld-link for link.exe. Every option that
tool calls unknown is refused; so is what the stand-in takes but the real one
would not (the rules below). Missing SDK headers and libraries are expected
here and ignored: this checks the flags only.
"""

import json
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# What the real toolchain refuses although its stand-in here takes it.
MACOS_RULES = [
    (re.compile(r"^-static$"), "macOS has no static C runtime"),
    (re.compile(r"^-fuse-ld="), "Apple's toolchain has no other linker to use"),
]
MSVC_RULES = [
    # cl.exe reads -Wfoo as /W with an unknown level; clang-cl takes clang's names.
    (re.compile(r"^[-/]W(?!all$|X-?$|[0-4]$|v(:|$)|l,)[a-z]"), "a GCC or clang warning, unknown to cl.exe"),
]
UNKNOWN = re.compile(r"unknown (?:argument|option|warning option)[^']*'([^']+)'")


def tool(*names):
    """The first of `names` on PATH: Debian may install LLVM's tools with a version suffix."""
    found = next(filter(None, map(shutil.which, names)), None)
    if not found:
        raise SystemExit(f"none of {', '.join(names)} found")
    return found


def refused_by_rules(words, rules):
    return [f"{word}: {why}" for word in words for pattern, why in rules if pattern.match(word)]


def refused_by_tool(command):
    """Runs a stand-in tool and returns the options it calls unknown."""
    result = subprocess.run(command, capture_output=True, text=True)
    return [f"{option}: unknown to {Path(command[0]).name}"
            for option in UNKNOWN.findall(result.stdout + result.stderr)]


def compile_words(build):
    entry = json.loads((build / "compile_commands.json").read_text())[0]
    return shlex.split(entry["command"])


def link_words(build):
    words = shlex.split((build / "CMakeFiles" / "addints.dir" / "link.txt").read_text())
    # MSVC-like builds link through `cmake -E vs_link_exe ... -- LINKER ...`.
    return words[words.index("--") + 1:] if "--" in words else words


def with_empty_source(words, scratch, object_name):
    """The compile line, compiling an empty file into the scratch folder."""
    source = scratch / "empty.cpp"
    source.write_text("")
    result, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word == "-o":
            result += ["-o", str(scratch / object_name)]
            skip = True
        elif word.startswith("/Fo"):
            result.append(f"/Fo{scratch / object_name}")
        elif word.endswith(".cpp"):
            result.append(str(source))
        else:
            result.append(word)
    return result


def check_compile(build, scratch, object_name, rules, make_unknown_an_error):
    """The compile line run on an empty source, and what it holds that is refused."""
    compile_line = with_empty_source(compile_words(build), scratch, object_name)
    problems = refused_by_rules(compile_line, rules)
    problems += refused_by_tool(compile_line + make_unknown_an_error)
    return compile_line, problems


def check_macos(build, scratch):
    _, problems = check_compile(build, scratch, "empty.o", MACOS_RULES,
                                ["-Werror=unknown-warning-option",
                                 "-Werror=unused-command-line-argument"])
    link_line = link_words(build)
    problems += refused_by_rules(link_line, MACOS_RULES)
    # The driver says what it would hand Apple's ld (as of ld64 609, which
    # takes -platform_version); ld64.lld then judges that.
    link_line = [str(scratch / "empty.o") if word.endswith(".o") else word for word in link_line]
    jobs = subprocess.run([*link_line, "-mlinker-version=609", "-###"],
                          capture_output=True, text=True)
    problems += [f"{option}: unknown to the clang driver"
                 for option in UNKNOWN.findall(jobs.stderr)]
    ld_line = shlex.split(jobs.stderr.strip().splitlines()[-1])
    problems += refused_by_tool([tool("ld64.lld", "ld64.lld-14"), *ld_line[1:]])
    return problems


def check_msvc(build, scratch):
    compile_line, problems = check_compile(build, scratch, "empty.obj", MSVC_RULES,
                                           ["-Werror=unknown-argument",
                                            "-Werror=unknown-warning-option"])
    runtime = [word[1:] for word in compile_line if re.match(r"^[-/]M[DT]d?$", word)]
    if runtime[-1:] not in (["MT"], ["MTd"]):
        problems.append(f"C runtime {runtime or 'default (MD)'}: not the static one (/MT)")
    link_line = [str(scratch / "empty.obj") if word.startswith("@") else word
                 for word in link_words(build)]
    link_line = [word for word in link_line if not word.startswith(("/out:", "/implib:", "/pdb:"))]
    problems += refused_by_rules(link_line, MSVC_RULES)
    problems += refused_by_tool([tool("lld-link"), *link_line[1:], f"/out:{scratch / 'empty.exe'}"])
    return problems


def main(argv):
    if len(argv) != 2 or argv[0] not in ("macos", "msvc"):
        raise SystemExit(__doc__)
    toolchain, build = argv[0], Path(argv[1])
    with tempfile.TemporaryDirectory() as scratch:
        check = check_macos if toolchain == "macos" else check_msvc
        problems = list(dict.fromkeys(check(build, Path(scratch))))
    for problem in problems:
        print(f"FAIL {toolchain}: {problem}")
    print(f"{toolchain}: {'refused: ' + str(len(problems)) if problems else 'every flag accepted'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

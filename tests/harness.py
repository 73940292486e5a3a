"""Runs the program under test once per input and reports exactly what it did.

The program is a command line, not a path, so that the same tests can run a
build through an emulator or a checker: `qemu-i386 build/x/addints`,
`valgrind --error-exitcode=99 build/y/addints`, and so on.
"""

import contextlib
import dataclasses
import os
import subprocess
import tempfile
from dataclasses import dataclass


@dataclass(frozen=True)
class Outcome:
    stdout: bytes
    stderr: bytes
    status: int
    # Where the run left the offset of a regular file given as standard input:
    # the next reader of the file starts there. None where it is not asked.
    offset: int | None = None


# wine64 now and then fails to start a process and exits 1 having written
# nothing (seen about once in 4000 runs). The program ends so only when it
# could write nothing, which its row then expects: under such a launcher that
# outcome, when it is not the expected one, is run again.
LAUNCHER_FAILURE = Outcome(b"", b"", 1)
# 32-bit wine, whose own loader runs under qemu-i386, now and then dies in
# that loader's exit after the program has run, saying so on stderr (status
# 127, seen once in a CI run here). addints writes nothing on stderr, so
# that is never the program's own outcome either.
LOADER_FAILURE = b"Inconsistency detected by ld.so: "


def launcher_failed(got):
    return (dataclasses.replace(got, offset=None) == LAUNCHER_FAILURE
            or got.stderr.startswith(LOADER_FAILURE))


def run_expecting(command, stdin, want, retries=0, **options):
    """Runs once, or again (up to `retries` times) after a launcher failure.

    Returns the last outcome and how many runs were repeated.
    """
    got = run(command, stdin, **options)
    repeated = 0
    while got != want and launcher_failed(got) and repeated < retries:
        repeated += 1
        got = run(command, stdin, **options)
    return got, repeated


def shown(data, limit=80):
    """data as a bytes literal, cut short if long."""
    if len(data) <= limit:
        return repr(data)
    return f"{data[:limit // 2]!r}...{data[-limit // 2:]!r} ({len(data)} bytes)"


def summary(passed, failed, repeated):
    """Prints the closing lines of a run and returns its exit status."""
    if repeated:
        print(f"repeated {repeated} runs after a launcher failure")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


def split_command(argv):
    """Takes `[options...] -- command...` and returns (options, command)."""
    if "--" not in argv:
        raise SystemExit("usage: ... -- [PREFIX...] PROGRAM")
    cut = argv.index("--")
    command = argv[cut + 1:]
    if not command:
        raise SystemExit("no program to test after --")
    return argv[:cut], command


def run(command, stdin, *, feed="file", output="pipe", offset=False, timeout=120):
    """Runs `command` once with `stdin` as its whole standard input.

    feed is how it is given: "file" (a regular file, as `prog < file`) or
    "pipe", which take different paths through a C runtime's text mode, or
    "directory" or "closed", where every read fails and `stdin` is ignored.
    output is where standard output goes: "pipe" (read back), or where every
    write fails: "full" (/dev/full), "closed", or "broken-pipe" (a pipe whose
    reader has gone, which raises SIGPIPE where there is such a signal).
    offset: report where the run left the file's offset (feed "file" only).
    """
    with contextlib.ExitStack() as stack:
        stdout = subprocess.PIPE
        if output == "full":
            stdout = stack.enter_context(open("/dev/full", "wb"))
        elif output == "broken-pipe":
            reader, writer = os.pipe()
            os.close(reader)
            stack.callback(os.close, writer)
            stdout = writer
        elif output == "closed":
            command = ["sh", "-c", 'exec "$@" 1>&-', "sh", *command]
            stdout = None
        elif output != "pipe":
            raise ValueError(f"no such output: {output}")
        if feed == "file":
            source = stack.enter_context(tempfile.TemporaryFile())
            source.write(stdin)
            source.seek(0)
            given = {"stdin": source}
        elif feed == "pipe":
            given = {"input": stdin}
        elif feed == "directory":
            folder = os.open(stack.enter_context(tempfile.TemporaryDirectory()), os.O_RDONLY)
            stack.callback(os.close, folder)
            given = {"stdin": folder}
        elif feed == "closed":
            command = ["sh", "-c", 'exec "$@" 0<&-', "sh", *command]
            given = {}
        else:
            raise ValueError(f"no such feed: {feed}")
        proc = subprocess.run(command, **given, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=timeout)
        # The child shared the file's description, and so its offset.
        left = os.lseek(source.fileno(), 0, os.SEEK_CUR) if offset and feed == "file" else None
    return Outcome(proc.stdout or b"", proc.stderr, proc.returncode, left)

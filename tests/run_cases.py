#!/usr/bin/env python3
"""Runs every row of a case table against the program under test.

usage: run_cases.py [--retries N] [--no-signals] [--no-offsets] TABLE -- [PREFIX...] PROGRAM
"""

import argparse
import ast
import re
import sys

import harness

ROW = re.compile(r'''
    ^(?P<name>\S+) \s+
    (?P<stdin>"(?:[^"\\]|\\.)*") \s+
    (?P<stdout>"(?:[^"\\]|\\.)*") \s+
    (?P<status>\d+|SIGPIPE) \s+
    (?P<offset>\d+|-)
    (?P<redirections>(?:\s+std(?:in<|out>)\S+)*)
    \s*(?:\#.*)?$''', re.VERBOSE)

# What a row's trailing redirections do to its run.
REDIRECTIONS = {
    "stdin<directory": {"feed": "directory"},
    "stdin<&-": {"feed": "closed"},
    "stdout>/dev/full": {"output": "full"},
    "stdout>&-": {"output": "closed"},
    "stdout>broken-pipe": {"output": "broken-pipe"},
}
# Input of many megabytes, which the program reads in many blocks: the row's
# stdin comes after this much white space.
PADDING = "stdin<after-8MiB-of-blanks"
PADDING_BYTES = 8 << 20
# A process killed by SIGPIPE, as Python reports it.
SIGPIPE_STATUS = -13


def read_table(path):
    rows = []
    with open(path, encoding="ascii") as table:
        for number, line in enumerate(table, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            match = ROW.match(line.rstrip("\n"))
            if not match:
                raise SystemExit(f"{path}:{number}: not a row: {line.rstrip()}")
            run_options = {}
            stdin = ast.literal_eval("b" + match["stdin"])
            padding = 0
            for redirection in match["redirections"].split():
                if redirection == PADDING:
                    padding = PADDING_BYTES
                    stdin = b" \n" * (PADDING_BYTES // 2) + stdin
                elif redirection in REDIRECTIONS:
                    run_options.update(REDIRECTIONS[redirection])
                else:
                    raise SystemExit(f"{path}:{number}: no such redirection: {redirection}")
            rows.append(dict(
                name=match["name"],
                stdin=stdin,
                stdout=ast.literal_eval("b" + match["stdout"]),
                status=match["status"],
                offset=None if match["offset"] == "-" else int(match["offset"]) + padding,
                run_options=run_options,
            ))
    return rows


def main(argv):
    options, command = harness.split_command(argv)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table")
    parser.add_argument("--retries", type=int, default=0,
                        help="runs repeated after a launcher failure, at most")
    parser.add_argument("--no-signals", action="store_true",
                        help="the platform has no SIGPIPE: a write to a broken pipe just fails")
    parser.add_argument("--no-offsets", action="store_true",
                        help="the C runtime keeps what it read ahead: file offsets are not checked")
    args = parser.parse_args(options)
    rows = read_table(args.table)
    failed = repeated = 0
    for row in rows:
        status = row["status"]
        if status == "SIGPIPE":
            status = 1 if args.no_signals else SIGPIPE_STATUS
        offset = None if args.no_offsets else row["offset"]
        want = harness.Outcome(row["stdout"], b"", int(status), offset)
        got, again = harness.run_expecting(command, row["stdin"], want, args.retries,
                                           offset=offset is not None, **row["run_options"])
        repeated += again
        if got != want:
            failed += 1
            print(f"FAIL {row['name']}: stdin {harness.shown(row['stdin'])}\n"
                  f"     want {want}\n     got  {got}")
    return harness.summary(len(rows) - failed, failed, repeated)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

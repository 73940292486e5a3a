#!/usr/bin/env python3
"""Randomized differential test: generated inputs, checked against a model.

usage: differential.py [--cases N] [--seed S] [--retries N] -- [PREFIX...] PROGRAM

The model below is written from the input rules alone (skip classic-locale
whitespace, optional sign, decimal digits, clamp out-of-range values and stop,
a number never stored adds 0) and shares no code with the program. The seed is
printed; set ADDINTS_SEED or pass --seed to replay a run.
"""

import argparse
import concurrent.futures
import os
import random
import sys

import harness

INT_MIN, INT_MAX = -2**31, 2**31 - 1
WHITESPACE = b" \t\n\v\f\r"
DEFAULT_SEED = 20261213


def extract(data, pos):
    """One formatted int extraction: (value or None if none stored, pos, ok)."""
    while pos < len(data) and data[pos] in WHITESPACE:
        pos += 1
    if pos == len(data):
        return None, pos, False
    start = pos
    if data[pos] in b"+-":
        pos += 1
    digits = pos
    while pos < len(data) and data[pos] in b"0123456789":
        pos += 1
    if pos == digits:
        return 0, pos, False
    value = int(data[start:pos])
    if value > INT_MAX:
        return INT_MAX, pos, False
    if value < INT_MIN:
        return INT_MIN, pos, False
    return value, pos, True


def model(data):
    first, pos, ok = extract(data, 0)
    second = None
    if ok:
        second, _, _ = extract(data, pos)
    total = ((first or 0) + (second or 0)) & 0xFFFFFFFF
    if total > INT_MAX:
        total -= 2**32
    return str(total).encode()


def number(rng):
    kind = rng.random()
    if kind < 0.25:
        value = rng.choice([0, 1, -1, INT_MAX, INT_MIN, INT_MAX + 1, INT_MIN - 1,
                            INT_MAX - 1, INT_MIN + 1, 2**32, -2**32])
    elif kind < 0.35:
        value = rng.randint(-10**30, 10**30)
    elif kind < 0.6:
        value = rng.randint(-1000, 1000)
    else:
        value = rng.randint(INT_MIN, INT_MAX)
    sign = "-" if value < 0 else rng.choice(["", "", "+"])
    zeros = "0" * rng.choice([0, 0, 0, 1, 2, 15])
    return f"{sign}{zeros}{abs(value)}".encode()


def junk(rng):
    return rng.choice([b"abc", b".", b".5", b"x", b"0x1f", b"\x00", b"\x1a",
                       b"\xa0", b"+", b"-", b"--1", b"+-2", b"e5", b"\xef\xbb\xbf"])


def separator(rng, at_least=0):
    return bytes(rng.choice(WHITESPACE) for _ in range(rng.randint(at_least, 4)))


def generate(rng):
    tokens = []
    for _ in range(rng.choice([0, 1, 2, 2, 2, 2, 2, 3])):
        tokens.append(junk(rng) if rng.random() < 0.1 else number(rng))
    data = separator(rng)
    for token in tokens:
        # Usually separated; sometimes glued, which the rules also cover.
        data += token + separator(rng, at_least=0 if rng.random() < 0.1 else 1)
    if rng.random() < 0.1:
        data += junk(rng)
    return data


def main(argv):
    options, command = harness.split_command(argv)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", type=int, default=3000)
    parser.add_argument("--seed", type=int,
                        default=int(os.environ.get("ADDINTS_SEED", DEFAULT_SEED)))
    parser.add_argument("--retries", type=int, default=0,
                        help="runs repeated after a launcher failure, at most")
    parser.add_argument("--why-fewer", default="",
                        help="said in the output when --cases is lowered")
    args = parser.parse_args(options)

    print(f"seed {args.seed}, {args.cases} cases"
          + (f" ({args.why_fewer})" if args.why_fewer else ""))
    rng = random.Random(args.seed)
    inputs = [(generate(rng), rng.random() < 0.5) for _ in range(args.cases)]

    def check(case):
        data, from_file = case
        want = harness.Outcome(model(data), b"", 0)
        got, repeated = harness.run_expecting(command, data, want, args.retries,
                                              feed="file" if from_file else "pipe")
        return repeated, None if got == want else (data, from_file, want, got)

    failures = []
    repeated = 0
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        for again, failure in pool.map(check, inputs):
            repeated += again
            if failure:
                failures.append(failure)
    for data, from_file, want, got in failures[:20]:
        print(f"FAIL stdin {data!r} ({'file' if from_file else 'pipe'})\n"
              f"     want {want}\n     got  {got}")
    return harness.summary(args.cases - len(failures), len(failures), repeated)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

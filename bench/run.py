#!/usr/bin/env python3
"""Measures one run of addints from spawn to exit, beside a floor and its peers.

usage: bench/run.py   (tools/bench builds the release first, then runs this)

Prints, for each contestant with stdin "3 4": the median wall time of one run
and its ratio to the floor's, the user-space instructions of one run
(callgrind), its peak resident memory and its minor page faults (GNU time);
then how addints scales with input before and after the numbers, and a verdict
on each target. Writes docs/benchmark.md and docs/benchmark.png from the same
figures. Exits non-zero only when something could not be measured: a missed
target is a finding, not a failure of the benchmark.
"""

import json
import os
import platform
import re
import statistics
import subprocess
import sys
from datetime import date
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "build" / "bench"
DOCS = ROOT / "docs"
RELEASE = ROOT / "build" / "release" / "addints"
MB = 1_000_000

# The targets addints's release build is held to. Its time is held to that of
# the C runtime's own start-up, a static glibc program whose main only returns:
# on this kind of machine that alone is well over twice the floor, and no
# build of a program that starts glibc can get under it.
MAX_INSTRUCTIONS = 100_000
MAX_EMPTY_MAIN_RATIO = 1.15
MAX_PEAK_KIB = 1536
# The two that the time target compares vary by tens of per cent from one run
# to the next, so they get many more repetitions than the rest.
REPETITIONS = 30
JUDGED_REPETITIONS = 150
JUDGED = ("addints", "static glibc, empty main")


def sh(*command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def build():
    OUT.mkdir(parents=True, exist_ok=True)
    here = ROOT / "bench"
    sh("cc", "-O2", "-static", "-nostdlib", "-fno-stack-protector",
       "-o", OUT / "floor", here / "floor.c")
    sh("cc", "-O2", "-o", OUT / "scanf_printf", here / "scanf_printf.c")
    sh("cc", "-O2", "-static", "-o", OUT / "empty_main", here / "empty_main.c")
    # What a user gets without this project: the compiler's defaults.
    sh("g++", "-O2", "-o", OUT / "addints-g++-O2", ROOT / "src" / "main.cpp")
    # The release build, but position independent: the cost of that choice.
    pie_flags = [flag for flag in release_flags() if flag not in ("-static", "-no-pie")]
    sh("g++", *pie_flags, "-fPIE", "-static-pie",
       "-o", OUT / "addints-static-pie", ROOT / "src" / "main.cpp")
    sh("g++", "-std=c++17", "-O2", "-o", OUT / "spawn_bench", here / "spawn_bench.cpp",
       "-lbenchmark", "-lpthread")


def release_flags():
    """The flags that the release build was compiled and linked with, as CMake ran them."""
    build_dir = RELEASE.parent
    compile_command = json.loads((build_dir / "compile_commands.json").read_text())[0]["command"]
    link_command = (build_dir / "CMakeFiles" / "addints.dir" / "link.txt").read_text()
    flags = []
    for command in (compile_command, link_command):
        words = iter(command.split()[1:])
        for word in words:
            if word in ("-o", "-c"):
                next(words)  # the output, or the source
            elif not word.endswith((".o", ".cpp")):
                flags.append(word)
    return flags


def make_inputs():
    inputs = {"3 4": OUT / "in-3-4"}
    inputs["3 4"].write_bytes(b"3 4")
    for size in (1, 10, 100):
        path = OUT / f"lead-{size}MB"
        if not path.exists() or path.stat().st_size != size * MB + 3:
            path.write_bytes((b" " * 79 + b"\n") * (size * MB // 80) + b"3 4")
        inputs[f"{size} MB of whitespace, then 3 4"] = path
    path = OUT / "tail-100MB"
    if not path.exists() or path.stat().st_size != 100 * MB + 4:
        path.write_bytes(b"3 4 " + b"9" * 100 * MB)
    inputs["3 4, then 100 MB unread"] = path
    return inputs


CONTESTANTS = {
    "floor": [str(OUT / "floor")],
    "static glibc, empty main": [str(OUT / "empty_main")],
    "addints": [str(RELEASE)],
    "addints, static PIE": [str(OUT / "addints-static-pie")],
    "addints, g++ -O2": [str(OUT / "addints-g++-O2")],
    "C scanf/printf": [str(OUT / "scanf_printf")],
    "mawk": ["mawk", '{printf "%d", $1+$2}'],
    "dash": ["dash", "-c", "read a b; printf %d $((a+b))"],
    "expr": ["dash", "-c", 'read a b; expr "$a" + "$b"'],
}
PEERS = ["C scanf/printf", "mawk", "dash", "expr"]


def time_runs(inputs):
    """Median wall time of one run, in microseconds, for every contestant."""
    rows = [(name, JUDGED_REPETITIONS if name in JUDGED else REPETITIONS, inputs["3 4"], argv)
            for name, argv in CONTESTANTS.items()]
    rows += [(f"addints: {label}", 5, path, [str(RELEASE)])
             for label, path in inputs.items() if label != "3 4"]
    table = OUT / "contestants.tsv"
    table.write_text("".join("\t".join([name, str(reps), str(path), *argv]) + "\n"
                             for name, reps, path, argv in rows))
    report = OUT / "times.json"
    sh(OUT / "spawn_bench", table, "--benchmark_enable_random_interleaving=true",
       "--benchmark_min_time=0.05", "--benchmark_report_aggregates_only=true",
       f"--benchmark_out={report}", "--benchmark_out_format=json",
       stdout=subprocess.DEVNULL)
    medians = {}
    for entry in json.loads(report.read_text())["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            medians[entry["run_name"].split("/repeats:")[0]] = entry["real_time"]
    return medians


def instructions(argv, stdin):
    """User-space instructions of one run, child processes included."""
    with open(stdin, "rb") as source:
        log = subprocess.run(["valgrind", "--tool=callgrind", "--trace-children=yes",
                              "--callgrind-out-file=/dev/null", *argv],
                             stdin=source, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, check=True).stderr
    counts = [int(n) for n in re.findall(r"Collected : (\d+)", log)]
    if not counts:
        raise SystemExit(f"callgrind counted nothing for {argv}:\n{log}")
    return sum(counts)


def memory(argv, stdin, runs=5):
    """Median peak resident set in KiB and minor page faults, as GNU time reports them."""
    peaks, faults = [], []
    for _ in range(runs):
        with open(stdin, "rb") as source:
            err = subprocess.run(["/usr/bin/time", "-f", "%M %R", *argv], stdin=source,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 text=True, check=True).stderr
        peak, fault = err.strip().splitlines()[-1].split()
        peaks.append(int(peak))
        faults.append(int(fault))
    return statistics.median(peaks), statistics.median(faults)


def main():
    if not RELEASE.exists():
        raise SystemExit(f"{RELEASE} is missing: run cmake --workflow --preset release")
    build()
    inputs = make_inputs()
    times = time_runs(inputs)
    floor = times["floor"]
    results = []
    for name, argv in CONTESTANTS.items():
        kib, faults = memory(argv, inputs["3 4"])
        results.append(dict(name=name, us=times[name], ratio=times[name] / floor,
                            instructions=instructions(argv, inputs["3 4"]),
                            kib=kib, faults=faults))
    scaling = [dict(name=label, us=times[f"addints: {label}"],
                    kib=memory([str(RELEASE)], path, runs=3)[0])
               for label, path in inputs.items() if label != "3 4"]
    verdicts = judge({r["name"]: r for r in results})
    report = render(results, scaling, verdicts)
    print(report)
    write_docs(report, results)
    return 0


def judge(by_name):
    """Each target as (what was compared, met or not)."""
    ours = by_name["addints"]
    empty_main = by_name["static glibc, empty main"]
    to_empty_main = ours["us"] / empty_main["us"]
    cheapest_peer = min((by_name[p] for p in PEERS), key=lambda r: r["us"])
    fewest_peer = min((by_name[p] for p in PEERS), key=lambda r: r["instructions"])
    return [
        (f"instructions {ours['instructions']:,} <= {MAX_INSTRUCTIONS:,}",
         ours["instructions"] <= MAX_INSTRUCTIONS),
        (f"time {to_empty_main:.2f} x the static empty main's <= {MAX_EMPTY_MAIN_RATIO} "
         f"(medians of {JUDGED_REPETITIONS} interleaved runs each: {ours['us']:.0f} us "
         f"and {empty_main['us']:.0f} us)", to_empty_main <= MAX_EMPTY_MAIN_RATIO),
        (f"peak RSS {ours['kib']:,.0f} KiB <= {MAX_PEAK_KIB:,} KiB",
         ours["kib"] <= MAX_PEAK_KIB),
        (f"time {ours['us']:.0f} us < every peer's (best: {cheapest_peer['name']}, "
         f"{cheapest_peer['us']:.0f} us)", ours["us"] < cheapest_peer["us"]),
        (f"instructions < every peer's (best: {fewest_peer['name']}, "
         f"{fewest_peer['instructions']:,})", ours["instructions"] < fewest_peer["instructions"]),
    ]


def render(results, scaling, verdicts):
    """The report, as Markdown."""
    lines = ["One run with stdin \"3 4\", stdout discarded:", "",
             "| contestant | median time (µs) | × floor | instructions | peak RSS (KiB) "
             "| minor page faults |",
             "|---|---:|---:|---:|---:|---:|"]
    lines += [f"| {r['name']} | {r['us']:.0f} | {r['ratio']:.2f} | {r['instructions']:,} "
              f"| {r['kib']:,.0f} | {r['faults']:.0f} |" for r in results]
    lines += ["", "addints with larger inputs:", "",
              "| stdin | median time (µs) | peak RSS (KiB) |", "|---|---:|---:|"]
    lines += [f"| {s['name']} | {s['us']:.0f} | {s['kib']:,.0f} |" for s in scaling]

    lines += ["", "Targets for addints:", ""]
    lines += [f"- {'met' if ok else 'MISSED'}: {text}" for text, ok in verdicts]
    return "\n".join(lines)


def write_docs(report, results):
    machine = f"{platform.machine()}, {os.cpu_count()} cores, Linux {platform.release()}"
    DOCS.mkdir(exist_ok=True)
    (DOCS / "benchmark.md").write_text(
        f"# Start-up cost of addints\n\nMeasured {date.today()} on {machine} by `tools/bench`. "
        "Times are medians over interleaved repetitions (Google Benchmark driving "
        "`posix_spawn`); instructions are counted by callgrind and include child "
        "processes; peak RSS is GNU time's, which also counts a few hundred KiB "
        "that every child inherits from time itself across fork (see the floor).\n\n"
        + report + "\n\n![time and instructions per run](benchmark.png)\n")
    plot(results)


def plot(results):
    data = OUT / "plot.dat"
    data.write_text("".join(f"\"{r['name']}\" {r['us']:.1f} {r['instructions']}\n"
                            for r in results))
    sh("gnuplot", "-e", f"data='{data}'; out='{DOCS / 'benchmark.png'}'",
       ROOT / "bench" / "chart.gp")


if __name__ == "__main__":
    sys.exit(main())

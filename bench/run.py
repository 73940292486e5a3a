#!/usr/bin/env python3
"""Measures one run of addints from spawn to exit, beside a floor and its peers.

usage: bench/run.py   (tools/bench builds both builds of addints first)

Prints, for each contestant with stdin "3 4": the median wall time of one run
and its ratio to the floor's, the user-space instructions of one run
(callgrind), its peak resident memory and its minor page faults (GNU time),
and its page faults as perf stat counts them where perf works; then where the
shipped binary's faults fall, how it scales with input before and after the
numbers, and a verdict on each target. Writes docs/benchmark.md and
docs/benchmark.png from the same figures. Exits non-zero only when something
could not be measured: a missed target is a finding, not a failure of the
benchmark.

Every program starts as if read from disk: its file is dropped from the page
cache first. How a file came into the cache changes how many faults its runs
take (the kernel maps a whole cached folio at once, and a file just written
may sit in other folios than one read back), so a program just built would
otherwise be measured in another state than one installed long ago.
"""

import json
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
from collections import Counter
from datetime import date
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "build" / "bench"
DOCS = ROOT / "docs"
# What the packages ship, and what the release preset (glibc) builds.
SHIPPED_BUILD = ROOT / "build" / "linux-musl-x86_64"
SHIPPED_PROGRAM = SHIPPED_BUILD / "addints"
GLIBC_BUILD = ROOT / "build" / "release"
MB = 1_000_000

# The targets that the shipped binary is held to. Its time is held to that of
# the C runtime's own start-up, a static program whose main only returns:
# glibc's for the target, musl's, the least any C program costs, for the
# moonshot.
SHIPPED = "addints, as shipped (musl)"
EMPTY_GLIBC = "static glibc, empty main"
EMPTY_MUSL = "static musl, empty main"
MAX_EMPTY_GLIBC_RATIO = 0.72
MAX_FAULTS = 14
MAX_INSTRUCTIONS = 25_000
MAX_PEAK_KIB = 1024
MOONSHOT_EMPTY_MUSL_RATIO = 1.15
MOONSHOT_FAULTS = 9
# Memory stays flat with the input's size when the largest input's peak is
# within this of the smallest's, and time linear when the time per MB of the
# largest is within this factor of that of the middle one.
FLAT_KIB = 64
LINEAR_FACTOR = 1.5
# The ones that the time targets compare vary by tens of per cent from one run
# to the next, so they get many more repetitions than the rest.
REPETITIONS = 30
JUDGED_REPETITIONS = 150
# Each repetition is the mean of as many spawns as this many seconds hold
# (some 300 of the shipped program).
REPETITION_SECONDS = 0.05
JUDGED = (SHIPPED, EMPTY_GLIBC, EMPTY_MUSL)
# perf stat's count of one run varies by a fault or two with the stack's and
# the heap's random placement: the median of many.
PERF_RUNS = 41


def sh(*command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def build():
    OUT.mkdir(parents=True, exist_ok=True)
    here = ROOT / "bench"
    zig = cache_entry(SHIPPED_BUILD, "ADDINTS_ZIG")
    sh("cc", "-O2", "-static", "-nostdlib", "-fno-stack-protector",
       "-o", OUT / "floor", here / "floor.c")
    sh("cc", "-O2", "-o", OUT / "scanf_printf", here / "scanf_printf.c")
    sh("cc", "-O2", "-static", "-o", OUT / "empty_main_glibc", here / "empty_main.c")
    sh(zig, "cc", "-target", "x86_64-linux-musl", "-O2", "-static", "-s",
       "-o", OUT / "empty_main_musl", here / "empty_main.c")
    # What a user gets without this project: the compiler's defaults.
    sh("g++", "-O2", "-o", OUT / "addints-g++-O2", ROOT / "src" / "main.cpp")
    # The shipped build, but position independent: the cost of that choice.
    compile_command, link_command = build_commands(SHIPPED_BUILD)
    pie_object = OUT / "addints-static-pie.o"
    sh(*replace_after(compile_command, "-o", pie_object), "-fPIE", cwd=SHIPPED_BUILD)
    link_command = [str(pie_object) if word.endswith(".o") else word for word in link_command]
    # The shipped link runs under a check that every pattern of its start-up
    # layout matched (cmake/check_startup_layout.py); this one links other
    # objects (its own, and static PIE's start files), which some patterns
    # name, so it keeps the layout but not that check.
    if any(word.endswith("check_startup_layout.py") for word in link_command):
        link_command = link_command[link_command.index("--") + 1:]
    sh(*replace_after(link_command, "-o", OUT / "addints-static-pie"), "-pie",
       cwd=SHIPPED_BUILD)
    sh("g++", "-std=c++17", "-O2", "-o", OUT / "spawn_bench", here / "spawn_bench.cpp",
       "-lbenchmark", "-lpthread")


def cache_entry(build_dir, name):
    """A value from a build's CMake cache."""
    for line in (build_dir / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(f"{name}:"):
            return line.split("=", 1)[1]
    raise SystemExit(f"{name} is not in {build_dir}/CMakeCache.txt")


def build_commands(build_dir):
    """The compile and link commands of a build, as CMake runs them there."""
    compile_command = json.loads((build_dir / "compile_commands.json").read_text())[0]["command"]
    link_command = (build_dir / "CMakeFiles" / "addints.dir" / "link.txt").read_text()
    return shlex.split(compile_command), shlex.split(link_command)


def replace_after(command, option, value):
    """The command with the word after `option` replaced by `value`."""
    command = list(command)
    command[command.index(option) + 1] = str(value)
    return command


def drop_from_page_cache(argv_list):
    """Drops every contestant's program from the page cache (see the docstring)."""
    os.sync()
    for argv in argv_list:
        program = shutil.which(argv[0])
        descriptor = os.open(program, os.O_RDONLY)
        try:
            os.posix_fadvise(descriptor, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(descriptor)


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
    EMPTY_MUSL: [str(OUT / "empty_main_musl")],
    EMPTY_GLIBC: [str(OUT / "empty_main_glibc")],
    SHIPPED: [str(SHIPPED_PROGRAM)],
    "addints, static PIE (musl)": [str(OUT / "addints-static-pie")],
    "addints, release preset (glibc)": [str(GLIBC_BUILD / "addints")],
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
    rows += [(f"{SHIPPED}: {label}", 5, path, [str(SHIPPED_PROGRAM)])
             for label, path in inputs.items() if label != "3 4"]
    table = OUT / "contestants.tsv"
    table.write_text("".join("\t".join([name, str(reps), str(path), *argv]) + "\n"
                             for name, reps, path, argv in rows))
    report = OUT / "times.json"
    sh(OUT / "spawn_bench", table, "--benchmark_enable_random_interleaving=true",
       f"--benchmark_min_time={REPETITION_SECONDS}", "--benchmark_report_aggregates_only=true",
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


def perf_works():
    return subprocess.run(["perf", "stat", "-e", "page-faults", "true"],
                          capture_output=True).returncode == 0


def perf_faults(argv, stdin):
    """Median page faults of one run of the program itself, as perf stat counts them."""
    counts = []
    for _ in range(PERF_RUNS):
        with open(stdin, "rb") as source:
            err = subprocess.run(["perf", "stat", "-x,", "-e", "page-faults", *argv],
                                 stdin=source, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 text=True, check=True).stderr
        counts.append(int(next(line for line in err.splitlines()
                               if "page-faults" in line).split(",")[0]))
    return statistics.median(counts)


# Where a fault of the program falls: in which of its segments, or else in
# the heap (below the stack and mmap area) or those.
KERNEL = 0xFFFF_0000_0000_0000
MMAP_AREA = 0x7000_0000_0000
# readelf -lW: Type Offset VirtAddr PhysAddr FileSiz MemSiz Flg Align, where
# Flg is R, W and E with blanks between ("R E").
LOAD = re.compile(r"^\s*LOAD\s+\S+\s+(0x[0-9a-f]+)\s+\S+\s+\S+\s+(0x[0-9a-f]+)\s+(.+?)\s+0x[0-9a-f]+$")
RELRO = re.compile(r"^\s*GNU_RELRO\s+\S+\s+(0x[0-9a-f]+)\s+\S+\s+\S+\s+(0x[0-9a-f]+)")


def segments(program):
    """(start, end, region) of each loaded segment of `program`."""
    headers = sh("readelf", "-lW", program, capture_output=True, text=True).stdout.splitlines()
    relro = [(int(m[1], 16), int(m[1], 16) + int(m[2], 16)) for m in map(RELRO.match, headers) if m]
    regions = []
    for match in filter(None, map(LOAD.match, headers)):
        start, end, flags = int(match[1], 16), int(match[1], 16) + int(match[2], 16), match[3]
        if "E" in flags:
            region = "code"
        elif "W" not in flags:
            region = "constants and the ELF headers"
        elif any(low <= start < high for low, high in relro):
            region = "RELRO data (read-only once started)"
        else:
            region = ".data and .bss"
        regions.append((start, end, region))
    return regions


def fault_regions(program, stdin):
    """Where the faults of one run of `program` fall, by region: the run of median total."""
    regions = segments(program)

    def region(address, ip):
        if ip >= KERNEL:
            return "the kernel, writing the program's memory (exec, read)"
        name = next((name for start, end, name in regions if start <= address < end), None)
        if name:
            return name
        return "stack, vDSO, mmap" if address >= MMAP_AREA else "heap"

    runs = []
    for _ in range(5):
        with open(stdin, "rb") as source:
            sh("perf", "record", "-q", "-e", "page-faults", "-c", "1", "-d",
               "-o", OUT / "faults.data", program, stdin=source,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        script = sh("perf", "script", "-i", OUT / "faults.data", "-F", "ip,addr",
                    capture_output=True, text=True).stdout
        faults = [[int(field, 16) for field in line.split()[:2]] for line in script.splitlines()]
        runs.append(Counter(region(address, ip) for address, ip in faults))
    runs.sort(key=lambda counts: sum(counts.values()))
    return runs[len(runs) // 2]


def main():
    for program in (SHIPPED_PROGRAM, GLIBC_BUILD / "addints"):
        if not program.exists():
            raise SystemExit(f"{program} is missing: run tools/bench, which builds it")
    build()
    inputs = make_inputs()
    drop_from_page_cache(CONTESTANTS.values())
    times = time_runs(inputs)
    floor = times["floor"]
    with_perf = perf_works()
    results = []
    for name, argv in CONTESTANTS.items():
        kib, faults = memory(argv, inputs["3 4"])
        results.append(dict(name=name, us=times[name], ratio=times[name] / floor,
                            instructions=instructions(argv, inputs["3 4"]),
                            kib=kib, faults=faults,
                            perf_faults=perf_faults(argv, inputs["3 4"]) if with_perf else None))
    regions = fault_regions(SHIPPED_PROGRAM, inputs["3 4"]) if with_perf else None
    scaling = [dict(name=label, size=path.stat().st_size, us=times[f"{SHIPPED}: {label}"],
                    kib=memory([str(SHIPPED_PROGRAM)], path, runs=3)[0])
               for label, path in inputs.items() if label != "3 4"]
    verdicts = judge({r["name"]: r for r in results}, scaling)
    report = render(results, regions, scaling, verdicts)
    print(report)
    write_docs(report, results)
    return 0


def judge(by_name, scaling):
    """Each target as (what was compared, met or not)."""
    ours = by_name[SHIPPED]
    empty_glibc, empty_musl = by_name[EMPTY_GLIBC], by_name[EMPTY_MUSL]
    to_empty_glibc = ours["us"] / empty_glibc["us"]
    to_empty_musl = ours["us"] / empty_musl["us"]
    cheapest_peer = min((by_name[p] for p in PEERS), key=lambda r: r["us"])
    fewest_peer = min((by_name[p] for p in PEERS), key=lambda r: r["instructions"])
    leading = [row for row in scaling if row["name"].endswith("then 3 4")]
    peaks = [row["kib"] for row in leading]
    middle, largest = leading[-2], leading[-1]
    per_mb = [row["us"] / (row["size"] / MB) for row in (middle, largest)]
    verdicts = [
        (f"time {to_empty_glibc:.3f} x the static glibc empty main's <= {MAX_EMPTY_GLIBC_RATIO} "
         f"(medians of {JUDGED_REPETITIONS} interleaved repetitions each, a repetition the mean of "
         f"the runs that {REPETITION_SECONDS} s holds: {ours['us']:.0f} us "
         f"and {empty_glibc['us']:.0f} us)", to_empty_glibc <= MAX_EMPTY_GLIBC_RATIO),
        (f"moonshot: time {to_empty_musl:.3f} x the static musl empty main's <= "
         f"{MOONSHOT_EMPTY_MUSL_RATIO:.2f} ({empty_musl['us']:.0f} us)",
         to_empty_musl <= MOONSHOT_EMPTY_MUSL_RATIO),
        (f"instructions {ours['instructions']:,} <= {MAX_INSTRUCTIONS:,}",
         ours["instructions"] <= MAX_INSTRUCTIONS),
        (f"peak RSS {ours['kib']:,.0f} KiB <= {MAX_PEAK_KIB:,} KiB",
         ours["kib"] <= MAX_PEAK_KIB),
        (f"memory flat: peak RSS {min(peaks):,.0f} to {max(peaks):,.0f} KiB from "
         f"{leading[0]['name'].split(' of ')[0]} to {largest['name'].split(' of ')[0]} of input, "
         f"within {FLAT_KIB} KiB", max(peaks) - min(peaks) <= FLAT_KIB),
        (f"time linear: {per_mb[1]:,.0f} us per MB at {largest['size'] // MB} MB against "
         f"{per_mb[0]:,.0f} at {middle['size'] // MB} MB, within {LINEAR_FACTOR} times",
         max(per_mb) <= LINEAR_FACTOR * min(per_mb)),
        (f"time {ours['us']:.0f} us < every peer's (best: {cheapest_peer['name']}, "
         f"{cheapest_peer['us']:.0f} us)", ours["us"] < cheapest_peer["us"]),
        (f"instructions < every peer's (best: {fewest_peer['name']}, "
         f"{fewest_peer['instructions']:,})", ours["instructions"] < fewest_peer["instructions"]),
    ]
    if ours["perf_faults"] is not None:
        verdicts += [
            (f"page faults {ours['perf_faults']:.0f} <= {MAX_FAULTS} "
             f"(perf stat, medians of {PERF_RUNS} runs)", ours["perf_faults"] <= MAX_FAULTS),
            (f"moonshot: page faults {ours['perf_faults']:.0f} <= {MOONSHOT_FAULTS}",
             ours["perf_faults"] <= MOONSHOT_FAULTS),
        ]
    return verdicts


def render(results, regions, scaling, verdicts):
    """The report, as Markdown."""
    perf = "—" if regions is None else None
    lines = ["One run with stdin \"3 4\", stdout discarded:", "",
             "| contestant | median time (µs) | × floor | instructions | peak RSS (KiB) "
             "| minor page faults (GNU time) | page faults (perf stat) |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    lines += [f"| {r['name']} | {r['us']:.0f} | {r['ratio']:.2f} | {r['instructions']:,} "
              f"| {r['kib']:,.0f} | {r['faults']:.0f} "
              f"| {perf or format(r['perf_faults'], '.0f')} |" for r in results]
    if regions is not None:
        lines += ["", f"Where the page faults of one run of {SHIPPED} fall "
                      f"(perf record, the run of median total: {sum(regions.values())}):", "",
                  "| region | faults |", "|---|---:|"]
        lines += [f"| {name} | {count} |" for name, count in regions.most_common()]
    lines += ["", f"{SHIPPED}, with larger inputs:", "",
              "| stdin | median time (µs) | peak RSS (KiB) |", "|---|---:|---:|"]
    lines += [f"| {s['name']} | {s['us']:.0f} | {s['kib']:,.0f} |" for s in scaling]

    lines += ["", f"Targets for {SHIPPED}:", ""]
    lines += [f"- {'met' if ok else 'MISSED'}: {text}" for text, ok in verdicts]
    return "\n".join(lines)


def write_docs(report, results):
    machine = f"{platform.machine()}, {os.cpu_count()} cores, Linux {platform.release()}"
    DOCS.mkdir(exist_ok=True)
    (DOCS / "benchmark.md").write_text(
        f"# Start-up cost of addints\n\nMeasured {date.today()} on {machine} by `tools/bench`. "
        "Times are medians over interleaved repetitions, each the mean of the runs that "
        f"{REPETITION_SECONDS} s holds (Google Benchmark driving "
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

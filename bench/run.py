#!/usr/bin/env python3
"""Measures one run of addints from spawn to exit, beside a floor and its peers.

usage: bench/run.py   (tools/bench builds the release first, then runs this)

Prints, for each contestant with stdin "3 4": the median wall time of one run
and its ratio to the floor's, the user-space instructions of one run
(callgrind), its peak resident memory and its minor page faults (GNU time),
and its page faults as perf stat counts them where perf works; then where
addints's faults fall, how addints scales with input before and after the
numbers, and a verdict on each target. Writes docs/benchmark.md and docs/benchmark.png from the same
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
from collections import Counter
from datetime import date
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "build" / "bench"
DOCS = ROOT / "docs"
RELEASE = ROOT / "build" / "release" / "addints"
MB = 1_000_000

# The targets addints's release build is held to. Its time and page faults are
# held to those of the C runtime's own start-up, a static glibc program whose
# main only returns: on this kind of machine that alone is well over twice the
# floor, and no build of a program that starts glibc can get under it. Linked
# by lld, that program is the stricter yardstick of the moonshots.
EMPTY_MAIN = "static glibc, empty main"
EMPTY_MAIN_LLD = "static glibc, empty main, lld"
MAX_INSTRUCTIONS = 100_000
MAX_EMPTY_MAIN_RATIO = 1.03
MOONSHOT_EMPTY_MAIN_LLD_RATIO = 1.00
MAX_PEAK_KIB = 1536
# The ones that the time targets compare vary by tens of per cent from one run
# to the next, so they get many more repetitions than the rest.
REPETITIONS = 30
JUDGED_REPETITIONS = 150
JUDGED = ("addints", EMPTY_MAIN, EMPTY_MAIN_LLD)
# perf stat's count of one run varies by a fault or two with the stack's and
# the heap's random placement: the median of many.
PERF_RUNS = 41


def sh(*command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def build():
    OUT.mkdir(parents=True, exist_ok=True)
    here = ROOT / "bench"
    sh("cc", "-O2", "-static", "-nostdlib", "-fno-stack-protector",
       "-o", OUT / "floor", here / "floor.c")
    sh("cc", "-O2", "-o", OUT / "scanf_printf", here / "scanf_printf.c")
    sh("cc", "-O2", "-static", "-o", OUT / "empty_main", here / "empty_main.c")
    sh("cc", "-O2", "-static", "-fuse-ld=lld", "-o", OUT / "empty_main_lld", here / "empty_main.c")
    # What a user gets without this project: the compiler's defaults.
    sh("g++", "-O2", "-o", OUT / "addints-g++-O2", ROOT / "src" / "main.cpp")
    # The release build, but position independent: the cost of that choice.
    # Its link map must not replace the release's, which tools/startup-order reads.
    pie_flags = [flag for flag in release_flags()
                 if flag not in ("-static", "-no-pie") and not flag.startswith("-Wl,-Map=")]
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
    EMPTY_MAIN: [str(OUT / "empty_main")],
    EMPTY_MAIN_LLD: [str(OUT / "empty_main_lld")],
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


# Where a fault of the program falls, by the output section that its address
# lies in; anything else is the heap (below the stack and mmap area) or those.
REGIONS = [
    ("code", (".text", ".init", ".fini", ".iplt", "__libc_freeres_fn")),
    ("constants", (".rodata", ".eh_frame", ".eh_frame_hdr", ".gcc_except_table", ".rela.dyn")),
    ("RELRO data (written at start-up, then read-only)",
     (".tdata", ".tbss", ".init_array", ".fini_array", ".data.rel.ro", ".got", ".got.plt")),
    (".data and .bss", (".data", ".bss", "__libc_subfreeres", "__libc_IO_vtables",
                        "__libc_atexit", "__libc_freeres_ptrs")),
]
KERNEL = 0xFFFF_0000_0000_0000
MMAP_AREA = 0x7000_0000_0000


def fault_regions(program, stdin):
    """Where the faults of one run of `program` fall, by region: the run of median total."""
    sections = []
    for line in sh("readelf", "-SW", program, capture_output=True, text=True).stdout.splitlines():
        match = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", line)
        if match and int(match[2], 16):
            sections.append((int(match[2], 16), int(match[2], 16) + int(match[3], 16), match[1]))
    region_of = {name: region for region, names in REGIONS for name in names}

    def region(address, ip):
        if ip >= KERNEL:
            return "the kernel, writing the program's memory (exec, read)"
        name = next((name for start, end, name in sections if start <= address < end), None)
        if name:
            return region_of.get(name, name)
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
    if not RELEASE.exists():
        raise SystemExit(f"{RELEASE} is missing: run cmake --workflow --preset release")
    build()
    inputs = make_inputs()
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
    regions = fault_regions(RELEASE, inputs["3 4"]) if with_perf else None
    scaling = [dict(name=label, us=times[f"addints: {label}"],
                    kib=memory([str(RELEASE)], path, runs=3)[0])
               for label, path in inputs.items() if label != "3 4"]
    verdicts = judge({r["name"]: r for r in results})
    report = render(results, regions, scaling, verdicts)
    print(report)
    write_docs(report, results)
    return 0


def judge(by_name):
    """Each target as (what was compared, met or not)."""
    ours = by_name["addints"]
    empty_main, empty_main_lld = by_name[EMPTY_MAIN], by_name[EMPTY_MAIN_LLD]
    to_empty_main = ours["us"] / empty_main["us"]
    to_empty_main_lld = ours["us"] / empty_main_lld["us"]
    cheapest_peer = min((by_name[p] for p in PEERS), key=lambda r: r["us"])
    fewest_peer = min((by_name[p] for p in PEERS), key=lambda r: r["instructions"])
    verdicts = [
        (f"instructions {ours['instructions']:,} <= {MAX_INSTRUCTIONS:,}",
         ours["instructions"] <= MAX_INSTRUCTIONS),
        (f"time {to_empty_main:.3f} x the static empty main's <= {MAX_EMPTY_MAIN_RATIO} "
         f"(medians of {JUDGED_REPETITIONS} interleaved runs each: {ours['us']:.0f} us "
         f"and {empty_main['us']:.0f} us)", to_empty_main <= MAX_EMPTY_MAIN_RATIO),
        (f"moonshot: time {to_empty_main_lld:.3f} x the lld-linked static empty main's <= "
         f"{MOONSHOT_EMPTY_MAIN_LLD_RATIO:.2f} ({empty_main_lld['us']:.0f} us)",
         to_empty_main_lld <= MOONSHOT_EMPTY_MAIN_LLD_RATIO),
        (f"peak RSS {ours['kib']:,.0f} KiB <= {MAX_PEAK_KIB:,} KiB",
         ours["kib"] <= MAX_PEAK_KIB),
        (f"time {ours['us']:.0f} us < every peer's (best: {cheapest_peer['name']}, "
         f"{cheapest_peer['us']:.0f} us)", ours["us"] < cheapest_peer["us"]),
        (f"instructions < every peer's (best: {fewest_peer['name']}, "
         f"{fewest_peer['instructions']:,})", ours["instructions"] < fewest_peer["instructions"]),
    ]
    if ours["perf_faults"] is not None:
        verdicts += [
            (f"page faults {ours['perf_faults']:.0f} <= the static empty main's "
             f"{empty_main['perf_faults']:.0f} (perf stat, medians of {PERF_RUNS} runs)",
             ours["perf_faults"] <= empty_main["perf_faults"]),
            (f"moonshot: page faults {ours['perf_faults']:.0f} <= the lld-linked static empty "
             f"main's {empty_main_lld['perf_faults']:.0f}",
             ours["perf_faults"] <= empty_main_lld["perf_faults"]),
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
        lines += ["", f"Where the page faults of one run of addints fall "
                      f"(perf record, the run of median total: {sum(regions.values())}):", "",
                  "| region | faults |", "|---|---:|"]
        lines += [f"| {name} | {count} |" for name, count in regions.most_common()]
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

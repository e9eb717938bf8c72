#!/usr/bin/env python3
"""Runs bench/enginekept.cpp (the engine's closes beside other holders of the
file: opens and closes with many descriptors in the process, the late cycles
beside the program's own connection, the reader's queries, a fork after many
cycles) for this tree and for older commits in one sitting, and prints a
table of all of them.

    scripts/bench-kept.py [--old COMMIT ...] [--rounds N] [--jobs N] [--no-build] [--rows REGEX]

Each older commit gets a detached worktree beside this one
(../wt-bench-<commit>, made when missing) into which the benchmark's source
is copied, uncommitted, with bench/EnginePoints.h and its body, and the line
of bench/CMakeLists.txt that links it with SQLite (added where missing);
every tree is built in Release in its build/rel. The programs then run
interleaved, one row at a time (this tree first, then the older commits in
the order given), round after round. Every program run is one row with a
timeout; a row that does not end in time is reported as such.

It prints, per row and tree, the median of the rows' time (the measuring
thread's CPU time, user and system; of a fork row, the child's) with its
quartiles, the median wall time, and the ratio of this tree's CPU median to
each older commit's; then the machine's load. TVBENCH_QUICK=1 is passed on.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import benchtrees

BENCH = "enginekept"
ROWS = [
    "openclose/session/10fds",
    "openclose/session/10000fds",
    "cycle50/own",
    "cycle5000/own",
    "query/names-session/10fds",
    "query/names-session/10000fds",
    "fork/own-after1000cycles",
]
LINK = "target_link_libraries(bench_enginekept PRIVATE SQLite::SQLite3)"








def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--old", nargs="*", default=["855a146"], help="older commits to compare")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=900, help="seconds a run (one row) may take")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="parallel compile jobs")
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("--rows", default=".", help="a regular expression: the rows to run")
    args = ap.parse_args()

    versions = [("new", benchtrees.HERE)] + [(c, benchtrees.old_tree(c, BENCH, LINK)) for c in args.old]
    if not args.no_build:
        for _, tree in versions:
            benchtrees.build(tree, BENCH, args.jobs)

    rows = [r for r in ROWS if re.search(args.rows, r)]
    cpus = {}  # (row, version) -> [seconds], one per measurement
    walls = {}
    failures = {}  # (row, version) -> set of reasons
    loads = []
    started = time.time()
    out_dir = tempfile.mkdtemp(prefix="tvbench_kept.", dir="/tmp")
    try:
        for rnd in range(args.rounds):
            for row in rows:
                for version, tree in versions:
                    out = os.path.join(out_dir, "out.json")
                    cmd = [benchtrees.program(tree, BENCH), "--benchmark_filter=^" + row + "/tvcore/",
                           "--benchmark_out=" + out, "--benchmark_out_format=json"]
                    loads.append(load_average())
                    t0 = time.time()
                    key = (row, version)
                    cpus.setdefault(key, [])
                    try:
                        proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                              timeout=args.timeout)
                    except subprocess.TimeoutExpired:
                        failures.setdefault(key, set()).add(f"timeout (> {args.timeout:.0f} s a run)")
                        continue
                    loads.append(load_average())
                    if proc.returncode != 0 or not os.path.exists(out) or os.path.getsize(out) == 0:
                        failures.setdefault(key, set()).add(f"no output (exit {proc.returncode})")
                        continue
                    with open(out) as f:
                        for b in json.load(f)["benchmarks"]:
                            if b.get("run_type") != "iteration":
                                continue
                            if b.get("error_occurred"):
                                failures.setdefault(key, set()).add(b.get("error_message", "?"))
                                continue
                            unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
                            cpus[key].append(b["real_time"] * unit)
                            if "wall_s" in b:
                                walls.setdefault(key, []).append(b["wall_s"])
                    os.remove(out)
                    print(f"round {rnd + 1} {row:30} {version:8} {time.time() - t0:7.1f} s", file=sys.stderr,
                          flush=True)
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)

    names = [v for v, _ in versions]
    olds = names[1:]
    print(f"\nload average (1 min) during the runs: min {min(loads):.2f}, median {statistics.median(loads):.2f}, "
          f"max {max(loads):.2f} on {os.cpu_count()} processors; {(time.time() - started) / 60:.1f} minutes")

    def fmt(seconds):
        scale, unit = (1e6, "us") if seconds < 1e-3 else (1e3, "ms") if seconds < 1 else (1.0, "s")
        return f"{seconds * scale:.3f} {unit}"

    def cell(key):
        samples = cpus.get(key, [])
        why = failures.get(key, ())
        if not samples:
            return "timeout!" if any("timeout" in w for w in why) else "no figures!"
        text = fmt(statistics.median(samples))
        if len(samples) >= 4:
            q = statistics.quantiles(samples, n=4)
            text += f" [{fmt(q[0])}-{fmt(q[2])}]"
        return text + f" n={len(samples)}" + ("!" if why else "")

    width = 44
    print("\nCPU time of each row (the measuring thread's; a fork row's child's): median [quartiles], "
          "n measurements; the ratio of this tree's median to each older commit's")
    print(f"{'row':30}" + "".join(f"{v:>{width}}" for v in names) + "".join(f"{'new/' + v:>14}" for v in olds))
    for row in rows:
        line = f"{row:30}" + "".join(f"{cell((row, v)):>{width}}" for v in names)
        new = cpus.get((row, "new"))
        for v in olds:
            old = cpus.get((row, v))
            line += f"{statistics.median(new) / statistics.median(old):14.2f}" if new and old else f"{'-':>14}"
        print(line)
    print("\nwall time of each row: median")
    print(f"{'row':30}" + "".join(f"{v:>16}" for v in names))
    for row in rows:
        print(f"{row:30}" + "".join(
            f"{fmt(statistics.median(walls[(row, v)])) if walls.get((row, v)) else '-':>16}" for v in names))
    if failures:
        print("\n'!': some measurements of the row failed, were skipped or timed out:")
        for (row, version), why in sorted(failures.items()):
            for w in sorted(why):
                print(f"  {row} {version}: {w}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

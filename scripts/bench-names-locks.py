#!/usr/bin/env python3
"""Runs bench/enginenameslocks.cpp (the read-only reader of a file with other
names: its queries, walks and opens, beside other processes' record locks)
for this tree and for older commits in one sitting, and prints tables of
all of them.

    scripts/bench-names-locks.py [--old COMMIT ...] [--rounds N] [--jobs N] [--no-build] [--kinds KIND ...]

Each older commit gets a detached worktree beside this one
(../wt-bench-<commit>, made when missing) into which the benchmark's source
is copied, uncommitted, with bench/EnginePoints.h and its body (the points
file, its walk and the shell's session it uses); every tree is built in
Release in its build/rel. The programs then run interleaved, one row at a
time (this tree, then the older commits in the order given; the short open
rows several times over), round after round, all on the same files in a
folder of the run's own under /tmp. Every program run is one row with a
timeout; a row that does not end in time is reported as such. Rows with
100 000 locks of the older commits take one measurement a run, in the first
rounds only (their reads of the system's list of locks may take seconds and
stall the machine's lock calls meanwhile). The lock holders die with their
program; the script checks at the end that none is left and kills any by
its process id. The mount rows need root (the program bind-mounts the file
in a mount namespace of its own); without it they are reported as skipped.

It prints, per row and tree, the medians of the wall and of the program's
own CPU time with their quartiles, the ratios of this tree's CPU median to
each older commit's, the ratios of the rows with locks to the row without,
and per tree the ratio of each walk's CPU median to the one of walk/normal
(the walk of a file with one name); then the machine's load, what the
after-session rows found beside the file's names (the logs and
shared-memory files, after the session and at the row's end), and the runs
during which another program's lock holder (the tests' hold_record_locks)
ran as well. TVBENCH_QUICK=1 is passed on.
"""
import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import benchtrees

BENCH = "enginenameslocks"
KINDS = ["query", "query-b2b", "walk", "open"]
PLACES = ["alone", "session", "mount", "normal", "once-changed", "changed", "mount-changed", "normal-changed",
          "after-session", "after-held-session", "after-long-session"]
LOCKS = [0, 10000, 100000]


def has_row(kind, place, locks):
    """As the benchmark registers them: the query and open rows of the
    hard-linked file at every lock count, the others without locks; of the
    places whose file another program changes, the walks (and the
    back-to-back queries after one change, or after another program's session
    through the reader's name) only."""
    after = ("after-session", "after-held-session", "after-long-session")
    if place in ("once-changed", "changed", "mount-changed", "normal-changed") + after:
        return locks == 0 and (kind == "walk" or (kind == "query-b2b" and place in ("once-changed",) + after))
    return locks == 0 or (kind in ("query", "open") and place in ("alone", "session"))


def row_name(kind, place, locks):
    return f"{kind}/{place}/{locks}locks"


ROWS = [(kind, place, locks) for kind in KINDS for place in PLACES for locks in LOCKS if has_row(kind, place, locks)]








def foreign_holders():
    """Processes of the tests' lock holder (tests/tools/HoldRecordLocks.cpp)
    that other users of the machine run: their locks count for the older
    readers as much as ours."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/comm") as f:
                    if f.read().startswith("hold_record_lo"):
                        found.append(int(entry))
            except OSError:
                pass
    return found


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--old", nargs="*", default=["2e455e3", "0ee7e27"], help="older commits to compare")
    # Many short runs rather than a few long ones: on a shared virtual machine
    # a program's times differ by where it lands more than within a run.
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--query-reps", type=int, default=2, help="query measurements a run (each after 1 s idle)")
    ap.add_argument("--b2b-reps", type=int, default=5,
                    help="back-to-back query measurements a run (each the mean of 20 queries)")
    ap.add_argument("--walk-reps", type=int, default=5, help="walk measurements a run")
    ap.add_argument("--open-reps", type=int, default=3, help="open measurements a run")
    ap.add_argument("--open-runs", type=int, default=3, help="runs of each open row a round (they are short)")
    ap.add_argument("--slow-rounds", type=int, default=5,
                    help="rounds that run the older commits' 100000-lock rows (one measurement a run)")
    ap.add_argument("--timeout", type=float, default=180, help="seconds a run (one row) may take")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="parallel compile jobs")
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("--kinds", nargs="*", default=KINDS, help="the kinds of rows to run")
    args = ap.parse_args()

    versions = [(c, benchtrees.old_tree(c, BENCH)) for c in args.old] + [("new", benchtrees.HERE)]
    order = [versions[-1]] + versions[:-1]  # this tree first in every round
    if not args.no_build:
        for _, tree in versions:
            benchtrees.build(tree, BENCH, args.jobs)

    data = tempfile.mkdtemp(prefix="tvbench_nameslocks.", dir="/tmp")
    env = dict(os.environ, TVBENCH_NAMES_DIR=data)
    times = {}  # (row, version) -> [seconds]
    cpus = {}  # the same, the program's own CPU seconds of each measurement
    failures = {}   # (row, version) -> set of reasons
    holders = set()
    disturbed = {}  # (row, version) -> runs during which another lock holder ran
    files = {}  # (row, version) -> {what the program found beside the names: runs}
    loads = []
    started = time.time()
    try:
        # The file is written once, by this tree's program.
        subprocess.run([benchtrees.program(benchtrees.HERE, BENCH), "--benchmark_filter=^$"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        reps_of = {"query": args.query_reps, "query-b2b": args.b2b_reps, "walk": args.walk_reps,
                   "open": args.open_reps}
        for rnd in range(args.rounds):
            for kind, place, locks in ROWS:
                if kind not in args.kinds:
                    continue
                row = row_name(kind, place, locks)
                runs = args.open_runs if kind == "open" else 1
                done = set()  # the slow rows run once a round
                for version, tree in order * runs:
                    reps = reps_of[kind]
                    if version != "new" and locks >= 100000:
                        if rnd >= args.slow_rounds or (version, tree) in done:
                            continue
                        reps = 1
                        done.add((version, tree))
                    out = os.path.join(data, "out.json")
                    cmd = [benchtrees.program(tree, BENCH), "--benchmark_filter=^" + row + "/tvcore/",
                           f"--benchmark_repetitions={reps}", "--benchmark_out=" + out,
                           "--benchmark_out_format=json"]
                    loads.append(load_average())
                    others = foreign_holders()
                    t0 = time.time()
                    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                            text=True)
                    try:
                        _, err = proc.communicate(timeout=args.timeout)
                        timed_out = False
                    except subprocess.TimeoutExpired:
                        # The program alone, by its id; its lock holder and shell go
                        # with it.
                        proc.kill()
                        _, err = proc.communicate()
                        timed_out = True
                    except BaseException:
                        proc.kill()
                        proc.wait()
                        raise
                    loads.append(load_average())
                    if others or foreign_holders():
                        disturbed[(row, version)] = disturbed.get((row, version), 0) + 1
                    holders.update(int(p) for p in re.findall(r"lock holder (\d+)", err or ""))
                    key = (row, version)
                    for line in re.findall(r"^files (.*)$", err or "", re.M):
                        seen = files.setdefault(key, {})
                        seen[line] = seen.get(line, 0) + 1
                    times.setdefault(key, [])
                    if timed_out:
                        failures.setdefault(key, set()).add(f"timeout (> {args.timeout:.0f} s a run)")
                    elif proc.returncode != 0 or not os.path.exists(out) or os.path.getsize(out) == 0:
                        failures.setdefault(key, set()).add(f"no output (exit {proc.returncode})")
                    else:
                        with open(out) as f:
                            for b in json.load(f)["benchmarks"]:
                                if b.get("run_type") != "iteration":
                                    continue
                                if b.get("error_occurred"):
                                    failures.setdefault(key, set()).add(b.get("error_message", "?"))
                                else:
                                    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
                                    times[key].append(b["real_time"] * unit)
                                    if "cpu_s" in b:
                                        cpus.setdefault(key, []).append(b["cpu_s"])
                        os.remove(out)
                    print(f"round {rnd + 1} {row:24} {version:8} {time.time() - t0:7.1f} s"
                          + (" TIMEOUT" if timed_out else ""), file=sys.stderr, flush=True)
    finally:
        left = []
        for pid in sorted(holders):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() == "tvbench-locks":
                        os.kill(pid, signal.SIGKILL)
                        left.append(pid)
            except OSError:
                pass
        shutil.rmtree(data, ignore_errors=True)

    names = [v for v, _ in versions]
    print(f"\n{len(holders)} lock holders started, {len(left)} left at the end" +
          (f" (killed: {left})" if left else ""))
    print(f"load average (1 min) during the runs: min {min(loads):.2f}, median {statistics.median(loads):.2f}, "
          f"max {max(loads):.2f} on {os.cpu_count()} processors; {(time.time() - started) / 60:.1f} minutes")
    olds = names[:-1]

    def quartiles(samples):
        """Median, lower and upper quartile (None for the quartiles of fewer
        than 4 samples)."""
        m = statistics.median(samples)
        if len(samples) < 4:
            return m, None, None
        q = statistics.quantiles(samples, n=4)
        return m, q[0], q[2]

    def cell(row, version, samples_of):
        key = (row, version)
        if key not in times:
            return "not run"
        samples = samples_of.get(key, [])
        why = failures.get(key, ())
        if not samples:
            return "timeout!" if any("timeout" in f for f in why) else "no figures!"
        m, q1, q3 = quartiles(samples)
        scale, unit = (1e6, "us") if m < 1e-3 else (1e3, "ms") if m < 1 else (1.0, "s")
        text = f"{m * scale:.3f}"
        if q1 is not None:
            text += f" [{q1 * scale:.3f}-{q3 * scale:.3f}]"
        return f"{text} {unit} n={len(samples)}" + ("!" if why else "")

    def cpu_median(row, version):
        c = cpus.get((row, version))
        return statistics.median(c) if c else None

    rows = [row_name(*r) for r in ROWS]
    width = 38
    print("\nwall time of each row: median [lower-upper quartile], n measurements")
    print(f"{'row':26}" + "".join(f"{v:>{width}}" for v in names))
    for row in rows:
        print(f"{row:26}" + "".join(f"{cell(row, v, times):>{width}}" for v in names))
    print("\nCPU time of each row (the program's own, user and system): median [lower-upper quartile], "
          "and the ratio of this tree's median to each older commit's")
    print(f"{'row':26}" + "".join(f"{v:>{width}}" for v in names) + "".join(f"{'new/' + v:>12}" for v in olds))
    for row in rows:
        line = f"{row:26}" + "".join(f"{cell(row, v, cpus):>{width}}" for v in names)
        new = cpu_median(row, "new")
        for v in olds:
            old = cpu_median(row, v)
            if new is not None and old:
                # Small ratios (an older commit's slow rows) keep two digits.
                line += f"{new / old:12.2f}" if new / old >= 0.1 else f"{new / old:12.2g}"
            else:
                line += f"{'-':>12}"
        print(line)

    for what, samples_of in (("wall", times), ("CPU", cpus)):
        print(f"\nratio of the 10000- and 100000-lock medians to the 0-lock median ({what} time)")
        print(f"{'row':26}" + "".join(f"{v + ' 10k/0':>16}{v + ' 100k/0':>16}" for v in names))
        for kind, place in dict.fromkeys((k, p) for k, p, locks in ROWS if locks):
            line = f"{kind + '/' + place:26}"
            for v in names:
                base = samples_of.get((row_name(kind, place, 0), v))
                for locks in LOCKS[1:]:
                    t = samples_of.get((row_name(kind, place, locks), v))
                    if t and base and statistics.median(base) > 0:
                        line += f"{statistics.median(t) / statistics.median(base):16.2f}"
                    else:
                        line += f"{'-':>16}"
            print(line)

    print("\nCPU median of each walk against the same tree's walk/normal (a file with one name); "
          "'>': above 1.5")
    print(f"{'row':26}" + "".join(f"{v:>12}" for v in names))
    for kind, place, locks in ROWS:
        if kind != "walk":
            continue
        row = row_name(kind, place, locks)
        line = f"{row:26}"
        for v in names:
            m, base = cpu_median(row, v), cpu_median(row_name("walk", "normal", 0), v)
            if m is not None and base:
                line += f"{m / base:11.2f}" + (">" if m / base > 1.5 else " ")
            else:
                line += f"{'-':>12}"
        print(line)
    if files:
        print("\nwhat lay beside the file's names in the after-session rows (runs):")
        for (row, version), seen in sorted(files.items()):
            for line, n in sorted(seen.items()):
                print(f"  {version}: {line} ({n})")
    if disturbed:
        print("\nruns during which another program's lock holder (hold_record_locks) ran too:")
        for (row, version), n in sorted(disturbed.items()):
            print(f"  {row} {version}: {n}")
    if failures:
        print("\n'!': some measurements of the row failed, were skipped or timed out:")
        for (row, version), why in sorted(failures.items()):
            for w in sorted(why):
                print(f"  {row} {version}: {w}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

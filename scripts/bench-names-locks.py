#!/usr/bin/env python3
"""Runs bench/enginenameslocks.cpp (the read-only reader of a file with other
names beside other processes' record locks) for this tree and for older
commits in one sitting, and prints one table of all of them.

    scripts/bench-names-locks.py [--old COMMIT ...] [--rounds N] [--no-build]

Each older commit gets a detached worktree beside this one
(../wt-bench-<commit>, made when missing) into which the benchmark's source
is copied, uncommitted, with bench/EnginePoints.h and its body (the points
file and the shell's session it uses); every tree is built in Release in
its build/rel. The programs then run interleaved, one row at a time (this
tree, then the older commits in the order given; the short open rows
several times over), round after round, all on the same file in a folder
of the run's own under /tmp. Every program run is one row with a timeout;
a row that does not end in time is reported as such. Rows with 100 000
locks of the older commits take one measurement a run, in the first rounds
only (their reads of the system's list of locks may take seconds and stall
the machine's lock calls meanwhile). The lock holders die with their
program; the script checks at the end that none is left and kills any by
its process id. Besides the medians it prints each row's quartiles, the
medians of the program's own CPU time with their ratios to the first older
commit's, the machine's load, and the runs during which another program's
lock holder (the tests' hold_record_locks) ran as well.
TVBENCH_QUICK=1 is passed on.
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

BENCH = "enginenameslocks"
KINDS = ["query", "open"]
PLACES = ["alone", "session"]
LOCKS = [0, 10000, 100000]
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def row_name(kind, place, locks):
    return f"{kind}/{place}/{locks}locks"


def build(tree):
    build_dir = os.path.join(tree, "build", "rel")
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", tree, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                        "-DTVCORE_BUILD_BENCH=ON", "-DTVCORE_BUILD_TESTS=OFF", "-DTVCORE_BUILD_EXAMPLES=OFF",
                        "-DTVCORE_BUILD_FUZZ=OFF"], check=True, stdout=subprocess.DEVNULL)
    else:
        # The benchmark programs are globbed: a copied source needs the glob
        # looked at again (and a build folder made for the tests, the
        # benchmarks turned on).
        subprocess.run(["cmake", "-DTVCORE_BUILD_BENCH=ON", build_dir], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "bench_" + BENCH, "-j", str(os.cpu_count() or 2)],
                   check=True, stdout=subprocess.DEVNULL)


def old_tree(commit):
    tree = os.path.join(os.path.dirname(HERE), "wt-bench-" + commit)
    if not os.path.isdir(tree):
        subprocess.run(["git", "-C", HERE, "worktree", "add", "--detach", tree, commit], check=True)
    for rel in ["bench/" + BENCH + ".cpp", "bench/EnginePoints.h", "bench/support/EnginePoints.cpp"]:
        dest = os.path.join(tree, rel)
        shutil.copyfile(os.path.join(HERE, rel), dest)
    return tree


def program(tree):
    return os.path.join(tree, "build", "rel", "bin", "bench_" + BENCH)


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
    ap.add_argument("--open-reps", type=int, default=3, help="open measurements a run")
    ap.add_argument("--open-runs", type=int, default=3, help="runs of each open row a round (they are short)")
    ap.add_argument("--slow-rounds", type=int, default=5,
                    help="rounds that run the older commits' 100000-lock rows (one measurement a run)")
    ap.add_argument("--timeout", type=float, default=180, help="seconds a run (one row) may take")
    ap.add_argument("--no-build", action="store_true")
    args = ap.parse_args()

    versions = [(c, old_tree(c)) for c in args.old] + [("new", HERE)]
    order = [versions[-1]] + versions[:-1]  # this tree first in every round
    if not args.no_build:
        for _, tree in versions:
            build(tree)

    data = tempfile.mkdtemp(prefix="tvbench_nameslocks.", dir="/tmp")
    env = dict(os.environ, TVBENCH_NAMES_DIR=data)
    times = {}  # (row, version) -> [seconds]
    cpus = {}  # the same, the program's own CPU seconds of each measurement
    failures = {}   # (row, version) -> set of reasons
    holders = set()
    disturbed = {}  # (row, version) -> runs during which another lock holder ran
    loads = []
    started = time.time()
    try:
        # The file is written once, by this tree's program.
        subprocess.run([program(HERE), "--benchmark_filter=^$"], env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        for rnd in range(args.rounds):
            for kind in KINDS:
                for place in PLACES:
                    for locks in LOCKS:
                        row = row_name(kind, place, locks)
                        runs = args.open_runs if kind == "open" else 1
                        done = set()  # the slow rows run once a round
                        for version, tree in order * runs:
                            reps = args.query_reps if kind == "query" else args.open_reps
                            if version != "new" and locks >= 100000:
                                if rnd >= args.slow_rounds or (version, tree) in done:
                                    continue
                                reps = 1
                                done.add((version, tree))
                            out = os.path.join(data, "out.json")
                            cmd = [program(tree), "--benchmark_filter=^" + row + "/tvcore/",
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
                                # The program alone, by its id; its lock holder and
                                # shell go with it.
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
    print("\nmedian time of each row (n: measurements)")
    print(f"{'row':26}" + "".join(f"{v:>22}" for v in names))

    def median(row, version):
        t = times.get((row, version), [])
        return statistics.median(t) if t else None

    def cell(row, version):
        m = median(row, version)
        t = times.get((row, version), [])
        if (row, version) not in times:
            return "not run"
        if m is None:
            return "timeout" if any("timeout" in f for f in failures.get((row, version), ())) else "failed"
        text = f"{m * 1e3:.3f} ms" if m < 1 else f"{m:.2f} s"
        mark = "!" if failures.get((row, version)) else ""
        return f"{text} (n={len(t)}){mark}"

    for kind in KINDS:
        for place in PLACES:
            for locks in LOCKS:
                row = row_name(kind, place, locks)
                print(f"{row:26}" + "".join(f"{cell(row, v):>22}" for v in names))
    print("\nlower and upper quartile of each row (ms): the spread a shared machine leaves")
    print(f"{'row':26}" + "".join(f"{v:>22}" for v in names))
    for kind in KINDS:
        for place in PLACES:
            for locks in LOCKS:
                row = row_name(kind, place, locks)
                line = f"{row:26}"
                for v in names:
                    t = sorted(times.get((row, v), []))
                    if len(t) >= 4:
                        q = statistics.quantiles(t, n=4)
                        line += f"{q[0] * 1e3:>10.3f} - {q[2] * 1e3:<9.3f}"
                    else:
                        line += f"{'-':>22}"
                print(line)
    print("\nratio of the 10000- and 100000-lock medians to the 0-lock median")
    print(f"{'row':26}" + "".join(f"{v + ' 10k/0':>16}{v + ' 100k/0':>16}" for v in names))
    for kind in KINDS:
        for place in PLACES:
            line = f"{kind + '/' + place:26}"
            for v in names:
                base = median(row_name(kind, place, 0), v)
                for locks in LOCKS[1:]:
                    m = median(row_name(kind, place, locks), v)
                    line += f"{m / base:16.2f}" if m and base else f"{'-':>16}"
            print(line)
    if cpus:
        base_version = names[0]
        print(f"\nmedian CPU time of each row (the program's own, user and system; ms), and its ratio to "
              f"{base_version}'s")
        print(f"{'row':26}" + "".join(f"{v:>12}{'/' + base_version:>12}" for v in names))
        for kind in KINDS:
            for place in PLACES:
                for locks in LOCKS:
                    row = row_name(kind, place, locks)
                    base = cpus.get((row, base_version))
                    base_m = statistics.median(base) if base else None
                    line = f"{row:26}"
                    for v in names:
                        c = cpus.get((row, v))
                        m = statistics.median(c) if c else None
                        line += f"{m * 1e3:12.3f}" if m is not None else f"{'-':>12}"
                        line += f"{m / base_m:12.2f}" if m is not None and base_m else f"{'-':>12}"
                    print(line)
    if disturbed:
        print("\nruns during which another program's lock holder (hold_record_locks) ran too:")
        for (row, version), n in sorted(disturbed.items()):
            print(f"  {row} {version}: {n}")
    if failures:
        print("\n'!': some measurements of the row failed or timed out:")
        for (row, version), why in sorted(failures.items()):
            for w in sorted(why):
                print(f"  {row} {version}: {w}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

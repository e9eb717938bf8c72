"""The trees the side-by-side benchmark scripts (bench-kept.py,
bench-names-locks.py) build and run: this one and older commits, each in a
detached worktree beside it (../wt-bench-<commit>) into which the
benchmark's source is copied, uncommitted, with bench/EnginePoints.h and its
body; every tree is built in Release in its build/rel."""
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(tree, bench, jobs):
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
    subprocess.run(["cmake", "--build", build_dir, "--target", "bench_" + bench, "-j", str(jobs)],
                   check=True, stdout=subprocess.DEVNULL)


def old_tree(commit, bench, link=None):
    """The worktree of the commit with this tree's benchmark source in it;
    link, when given, a line the tree's bench/CMakeLists.txt gets where it
    lacks it."""
    tree = os.path.join(os.path.dirname(HERE), "wt-bench-" + commit)
    if not os.path.isdir(tree):
        subprocess.run(["git", "-C", HERE, "worktree", "add", "--detach", tree, commit], check=True)
    for rel in ["bench/" + bench + ".cpp", "bench/EnginePoints.h", "bench/support/EnginePoints.cpp"]:
        shutil.copyfile(os.path.join(HERE, rel), os.path.join(tree, rel))
    if link:
        lists = os.path.join(tree, "bench", "CMakeLists.txt")
        with open(lists) as f:
            text = f.read()
        if link not in text:
            with open(lists, "a") as f:
                f.write("\n" + link + "\n")
    return tree


def program(tree, bench):
    return os.path.join(tree, "build", "rel", "bin", "bench_" + bench)

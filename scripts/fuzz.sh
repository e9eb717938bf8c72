#!/usr/bin/env bash
# Runs one fuzz target under AFL++ for a given time.
#   scripts/fuzz.sh <target> [seconds]    e.g. scripts/fuzz.sh region_gml 3600
#   scripts/fuzz.sh --list                the targets (fuzz/<target>.cpp)
# Installs AFL++ when missing (deps.sh fuzz), builds the targets with AFL++'s
# GCC compiler wrappers, AddressSanitizer and UBSan into build/afl, linked
# with AFL++'s libFuzzer-compatible driver, and runs afl-fuzz from the seed
# corpus fuzz/corpus/<target>. Findings land in build/afl/findings/<target>;
# a crash found there goes, as it is, into fuzz/repro/<target>/ together with
# its fix, so that CTest replays it from then on (ctest -L fuzz).
# JOBS sets the build's parallelism (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = "--list" ]; then
  for f in "$root"/fuzz/*.cpp; do basename "$f" .cpp; done
  exit 0
fi
target=${1:?usage: scripts/fuzz.sh <target> [seconds] | --list}
seconds=${2:-600}
if [ ! -f "$root/fuzz/$target.cpp" ]; then
  echo "fuzz.sh: no target '$target' (scripts/fuzz.sh --list)" >&2
  exit 2
fi

"$root/scripts/deps.sh" build fuzz

build=$root/build/afl
# ccache does not know the wrappers: compile without it here.
CC=afl-gcc-fast CXX=afl-g++-fast cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVCORE_SANITIZE=ON -DTVCORE_CCACHE=OFF \
  -DTVCORE_BUILD_TESTS=OFF -DTVCORE_BUILD_EXAMPLES=OFF -DTVCORE_BUILD_FUZZ=ON \
  -DTVCORE_FUZZ_ENGINE=-fsanitize=fuzzer > "$build.configure.log" 2>&1 \
  || { tail -30 "$build.configure.log"; exit 1; }
cmake --build "$build" -j"${JOBS:-3}" --target "fuzz_$target"

mkdir -p "$build/findings"
export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:symbolize=0:detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1}
exec afl-fuzz -V "$seconds" -i "$root/fuzz/corpus/$target" -o "$build/findings/$target" \
  -- "$build/bin/fuzz_$target"

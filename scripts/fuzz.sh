#!/usr/bin/env bash
# Runs one fuzz target under AFL++ for a given time.
#   scripts/fuzz.sh <target> [seconds]    e.g. scripts/fuzz.sh region_gml 3600
#   scripts/fuzz.sh --list                the targets (fuzz/<target>.cpp)
# Installs AFL++ when missing (deps.sh fuzz) and builds the targets with
# AddressSanitizer and UBSan into build/afl, instrumented by AFL++'s LLVM mode
# (afl-clang-fast: persistent, in-process runs through AFL++'s
# libFuzzer-compatible driver). Clang has no GBK execution character set, so
# in that build the few Chinese literals of the library are UTF-8 bytes: the
# memory checks are the same, but keyword matches of the Chinese address
# chain differ from the GCC build. Where clang is not usable, AFL++'s GCC
# plugin stands in, and where that does not load either, the classic GCC
# wrappers with the replay driver (one process per input: far slower).
# afl-fuzz then runs from the seed corpus fuzz/corpus/<target>. Findings land
# in build/afl/findings/<target>; a crash found there goes, as it is, into
# fuzz/repro/<target>/ together with its fix, so that CTest replays it from
# then on (ctest -L fuzz).
# JOBS sets the build's parallelism (default 3). FUZZ_TIMEOUT sets AFL++'s
# time limit for one input in milliseconds (afl-fuzz -t; default 10000).
# Without a limit AFL++ takes one from its first runs and stops when a seed
# exceeds it; the slowest seeds (sqlite_file, image_file: a data source or an
# image file opened, read and drawn, GDAL's drivers registered on the first
# input) take about 2.5 s under the sanitizers on a loaded machine, so the
# default leaves four times that.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = "--list" ]; then
  for f in "$root"/fuzz/*.cpp; do basename "$f" .cpp; done
  exit 0
fi
target=${1:?usage: scripts/fuzz.sh <target> [seconds] | --list}
seconds=${2:-600}
timeout=${FUZZ_TIMEOUT:-10000}
case $timeout in
  ''|*[!0-9]*) echo "fuzz.sh: FUZZ_TIMEOUT must be a number of milliseconds, not '$timeout'" >&2; exit 2 ;;
esac
if [ ! -f "$root/fuzz/$target.cpp" ]; then
  echo "fuzz.sh: no target '$target' (scripts/fuzz.sh --list)" >&2
  exit 2
fi

"$root/scripts/deps.sh" build fuzz

build=$root/build/afl
# The GCC plugin of AFL++ refuses a compiler whose build differs from the one
# it was made for (Debian's afl++ 4.04c and gcc 12.2.0-14+deb12u1 do), so the
# LLVM mode comes first. The classic wrappers (assembler-level
# instrumentation) are the last resort: without the persistent driver, each
# input runs once through the replay driver, which afl-fuzz starts with the
# input file as its argument.
probe=$(mktemp -d)
printf 'int main(void) { return 0; }\n' > "$probe/p.c"
if afl-clang-fast "$probe/p.c" -o "$probe/p" > /dev/null 2>&1; then
  cc=afl-clang-fast cxx=afl-clang-fast++ engine=-fsanitize=fuzzer clang=ON
elif afl-gcc-fast "$probe/p.c" -o "$probe/p" > /dev/null 2>&1; then
  cc=afl-gcc-fast cxx=afl-g++-fast engine=-fsanitize=fuzzer clang=OFF
else
  cc=afl-gcc cxx=afl-g++ engine= clang=OFF
fi
rm -rf "$probe"
# A build made with the other wrappers is made afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q "CMAKE_CXX_COMPILER:.*/$cxx\$" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
# ccache does not know the wrappers: compile without it here.
CC=$cc CXX=$cxx cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVCORE_SANITIZE=ON -DTVCORE_CCACHE=OFF \
  -DTVCORE_BUILD_TESTS=OFF -DTVCORE_BUILD_EXAMPLES=OFF -DTVCORE_BUILD_FUZZ=ON \
  -DTVCORE_FUZZ_ENGINE="$engine" -DTVCORE_FUZZ_CLANG=$clang > "$build.configure.log" 2>&1 \
  || { tail -30 "$build.configure.log"; exit 1; }
cmake --build "$build" -j"${JOBS:-3}" --target "fuzz_$target"

mkdir -p "$build/findings"
export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:symbolize=0:detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1}
args=()
[ -z "$engine" ] && args=(@@)
exec afl-fuzz -V "$seconds" -t "$timeout" -i "$root/fuzz/corpus/$target" -o "$build/findings/$target" \
  -- "$build/bin/fuzz_$target" "${args[@]}"

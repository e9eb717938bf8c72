#!/usr/bin/env bash
# Builds the library and every test suite with AddressSanitizer and UBSan,
# then runs all tests. Installs missing Debian packages first.
# Builds with Ninja when it is installed and through ccache when that is
# (the CMake build picks it up), with every core; prints the wall and CPU
# time of the build and of the tests, and ccache's hits during the build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" test

build="$root/build/test"
# JOBS overrides the number of compile and test jobs (default: every core).
jobs="${JOBS:-$(nproc)}"
# An existing build folder keeps the generator it was configured with.
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  export CMAKE_GENERATOR=Ninja
fi
# -O1 with line tables only: half the compile time of -O2 -g, the same
# sanitizer coverage and test time. (The tests' own code compiles at -O0:
# see tests/CMakeLists.txt.)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVCORE_SANITIZE=ON \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
      -DTVCORE_BUILD_TESTS=ON -DTVCORE_BUILD_EXAMPLES=ON

# ccache's counters before and after the build: the difference is what this
# build did (compiles of other builds running at the same time on the machine
# count too). Nothing is shown when CCACHE_DISABLE turns the cache off.
ccache_counts() {
  command -v ccache >/dev/null && [ -z "${CCACHE_DISABLE:-}" ] || return 0
  ccache --print-stats 2>/dev/null | awk '
    $1 ~ /^(direct_cache_hit|preprocessed_cache_hit)$/ { hit += $2 }
    $1 == "cache_miss" { miss += $2 }
    $1 == "could_not_use_precompiled_header" { pch += $2 }
    END { print hit + 0, miss + 0, pch + 0 }'
}
before=$(ccache_counts)

TIMEFORMAT="build: %0R s wall, %0U s user + %0S s system CPU ($jobs jobs)"
time cmake --build "$build" -j "$jobs"

after=$(ccache_counts)
if [ -n "$before" ] && [ -n "$after" ]; then
  read -r h0 m0 p0 <<<"$before"; read -r h1 m1 p1 <<<"$after"
  hits=$((h1 - h0)); misses=$((m1 - m0)); total=$((hits + misses))
  if [ "$total" -gt 0 ]; then
    echo "ccache: $hits hits, $misses misses of $total compiles ($((100 * hits / total)) % hit rate)"
    [ $((p1 - p0)) -eq 0 ] || echo "ccache: $((p1 - p0)) compiles could not use the precompiled header"
  else
    echo "ccache: no compile went through the cache"
  fi
fi

cd "$build"
TIMEFORMAT="tests: %0R s wall, %0U s user + %0S s system CPU ($jobs jobs)"
time ctest --output-on-failure -j "$jobs"

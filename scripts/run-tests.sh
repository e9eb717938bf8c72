#!/usr/bin/env bash
# Builds the library and every test suite with AddressSanitizer and UBSan,
# then runs all tests. Installs missing Debian packages first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" test

build="$root/build/test"
jobs="$(nproc)"
# -O1 with line tables only: half the compile time of -O2 -g, the same
# sanitizer coverage and test time.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVCORE_SANITIZE=ON \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
      -DTVCORE_BUILD_TESTS=ON -DTVCORE_BUILD_EXAMPLES=ON
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs"

#!/usr/bin/env bash
# Builds the library and every test suite with AddressSanitizer and UBSan,
# then runs all tests. Installs missing Debian packages first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"

build="$root/build/test"
jobs="$(nproc)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVCORE_SANITIZE=ON \
      -DTVCORE_BUILD_TESTS=ON -DTVCORE_BUILD_EXAMPLES=ON
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs"

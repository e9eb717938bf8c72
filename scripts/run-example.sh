#!/usr/bin/env bash
# Builds the library and the example programs, then runs the examples.
# Installs missing Debian packages first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" build

build="$root/build/example"
# Ninja when installed; an existing build folder keeps its generator.
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  export CMAKE_GENERATOR=Ninja
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTVCORE_BUILD_TESTS=OFF -DTVCORE_BUILD_EXAMPLES=ON
cmake --build "$build" -j "$(nproc)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for ex in "$build"/bin/*; do
  echo "== $(basename "$ex")"
  (cd "$work" && "$ex")
done

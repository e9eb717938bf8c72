#!/usr/bin/env bash
# Runs the tests of an existing build folder twice and prints both wall
# times: once on its own, once beside another program that holds many
# record locks on files of its own (tests/tools/HoldRecordLocks.cpp, built
# with the tests), as a busy database server on the machine would. No test
# may depend on the locks of other programs, so both runs should take about
# the same time.
#   scripts/tests-beside-locks.sh [build folder] [more ctest arguments]
# The build folder defaults to build/test (the one scripts/run-tests.sh
# builds). LOCKS sets the number of locks held (default 200000), JOBS the
# number of test jobs (default: every core). Each run is
#   ctest --output-on-failure -j $JOBS [more ctest arguments]
# The exit status is non-zero when either run fails.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/test}" && pwd)" || exit 2
[ $# -gt 0 ] && shift
holder="$build/bin/hold_record_locks"
if [ ! -x "$holder" ]; then
  echo "tests-beside-locks.sh: no $holder (build the folder with -DTVCORE_BUILD_TESTS=ON first)" >&2
  exit 2
fi
jobs="${JOBS:-$(nproc)}"
locks="${LOCKS:-200000}"

holder_pid=""
log="$(mktemp)"
stop_holder() {
  if [ -n "$holder_pid" ]; then
    kill "$holder_pid" 2>/dev/null
    wait "$holder_pid" 2>/dev/null
    holder_pid=""
  fi
}
trap 'stop_holder; rm -f "$log"' EXIT
trap 'exit 130' INT TERM

quiet="" beside=""
# One ctest run; its wall time in seconds goes to the variable named $1.
run_tests() {
  local start end
  start=$(date +%s%N)
  (cd "$build" && ctest --output-on-failure -j "$jobs" "${@:2}")
  local rc=$?
  end=$(date +%s%N)
  printf -v "$1" '%d.%d' $(((end - start) / 1000000000)) $(((end - start) / 100000000 % 10))
  return $rc
}

echo "== the tests on their own"
run_tests quiet "$@"; quiet_rc=$?

echo "== the tests beside a program holding $locks record locks"
"$holder" "$locks" >"$log" 2>&1 &
holder_pid=$!
until grep -q "holds" "$log"; do
  if ! kill -0 "$holder_pid" 2>/dev/null; then
    cat "$log" >&2
    echo "tests-beside-locks.sh: the lock holder ended before it held its locks" >&2
    exit 1
  fi
  sleep 0.2
done
cat "$log"
run_tests beside "$@"; beside_rc=$?
stop_holder

printf '%-40s %8s s wall (ctest exit %d)\n' "tests on their own:" "$quiet" "$quiet_rc" \
       "tests beside $locks record locks:" "$beside" "$beside_rc"
[ "$quiet_rc" -eq 0 ] && [ "$beside_rc" -eq 0 ]

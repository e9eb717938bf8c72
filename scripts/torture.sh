#!/usr/bin/env bash
# The torture of a data source file: many writers append records to one file
# at once for a while, each noting every record it saw committed, and then
# every noted record must be in the file once and the file whole. One round
# in write-ahead-log mode and one in a rollback journal (DELETE).
#   scripts/torture.sh [--tree DIR] [--seconds N] [--modes "wal delete"] [--work DIR]
# The writers (tests/tools/TortureWriters.cpp says what each does):
#   lib1         a library writer that opens and closes the file's four names
#                with plain open()/close() between its commits; beside it in
#                the same process a thread with a data source of its own that
#                writes (lib1-fork) and forks children without exec, which
#                close that data source, commit, append through it
#                (lib1-child, noted only if the child is told it committed)
#                or call exit(); and a thread that opens, walks and closes
#                data sources of the file;
#   lib2.0       a library writer, killed (SIGKILL) halfway and started again
#                as lib2.1; beside it in the same process the program's own
#                plain SQLite connection (default VFS) writing in BEGIN
#                IMMEDIATE ... COMMIT (lib2.N-plain) and a thread that opens,
#                walks and closes data sources of the file;
#   python       Python's sqlite3 module, one connection, busy timeout 5 s;
#   shell        the sqlite3 shell, a process per transaction, .timeout 5000.
# Every writer tries a transaction that failed again (same record numbers)
# and counts a record only once it saw its transaction commit. In the
# rollback round every read-write open of the library is made while a plain
# connection of its program holds SQLite's reserved lock (BEGIN IMMEDIATE),
# which keeps the open from switching the file to write-ahead logging (what
# the file's header said during the round is sampled twice a second and
# printed).
#
# --tree     the source tree whose library is tried (default: this one). It
#            is built in Release into DIR/build/release (the torture program
#            only, and what it needs). Another tree (an older commit, in a
#            worktree of its own) gets this tree's
#            tests/tools/TortureWriters.cpp, and its target where it has none.
# --seconds  each round's length (default 60).
# --work     where the rounds' files go (default: a new folder in /tmp); it
#            is kept, with each writer's output and noted records.
# JOBS sets the build's jobs (default 3). The exit status is non-zero when a
# round lost or doubled a record, left a damaged file, or a child hung.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
tree="$here"
seconds=60
modes="wal delete"
work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --tree) tree="$(cd "$2" && pwd)" || exit 2; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --modes) modes="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) echo "usage: scripts/torture.sh [--tree DIR] [--seconds N] [--modes \"wal delete\"] [--work DIR]" >&2; exit 2 ;;
  esac
done
for tool in sqlite3 python3 cmake; do
  command -v "$tool" >/dev/null || { echo "torture.sh: $tool is needed" >&2; exit 2; }
done

# ---- the program --------------------------------------------------------------
if [ "$tree" != "$here" ]; then
  echo "torture.sh: this tree's torture program is copied into $tree"
  mkdir -p "$tree/tests/tools"
  cmp -s "$here/tests/tools/TortureWriters.cpp" "$tree/tests/tools/TortureWriters.cpp" ||
    cp "$here/tests/tools/TortureWriters.cpp" "$tree/tests/tools/"
  grep -q 'torture_writers' "$tree/tests/CMakeLists.txt" ||
    sed -n '/^# Many writers on one data source file/,/^target_link_libraries(torture_writers/p' \
        "$here/tests/CMakeLists.txt" | sed '1s/^/\n/' >>"$tree/tests/CMakeLists.txt"
fi
build="$tree/build/release"
# Configured every time: a build folder made before the target was there
# (Makefiles) knows no rule for it until it is configured again.
cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTVCORE_BUILD_TESTS=ON >/dev/null || exit 2
cmake --build "$build" --target torture_writers -j "${JOBS:-3}" >/dev/null || {
  echo "torture.sh: the torture program does not build in $build" >&2
  exit 2
}
program="$build/bin/torture_writers"
[ -x "$program" ] || { echo "torture.sh: no $program" >&2; exit 2; }

[ -n "$work" ] || work="$(mktemp -d /tmp/tvcore-torture.XXXXXX)"
mkdir -p "$work"
echo "torture of $(git -C "$tree" log -1 --format='%h %s' 2>/dev/null | cut -c1-72) ($tree)"
echo "files in $work; $seconds s a round"

pids=()
stop_all() {
  local p
  for p in "${pids[@]}"; do
    kill -9 "$p" 2>/dev/null
  done
  pids=()
}
trap 'stop_all' EXIT
trap 'exit 130' INT TERM

# Python's writer: the arguments are the file, the table, the log of noted
# records and the time to stop (seconds since the epoch).
python_writer='
import os, random, sqlite3, sys, time
path, table, log, until = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
con = sqlite3.connect(path, timeout=5, isolation_level=None)
fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
seq, acked, transactions, failed = 1, 0, 0, 0
while time.time() < until:
    count = random.randint(1, 4)
    try:
        con.execute("BEGIN IMMEDIATE")
        for i in range(count):
            con.execute("INSERT INTO \"%s\" (Writer, Seq) VALUES (?, ?)" % table, ("python", seq + i))
        con.execute("COMMIT")
    except sqlite3.Error:
        failed += 1
        try:
            if con.in_transaction:
                con.execute("ROLLBACK")
        except sqlite3.Error:
            pass
        time.sleep(random.uniform(0.002, 0.01))
        continue
    for i in range(count):
        os.write(fd, b"%d\n" % (seq + i))
    seq += count
    acked += count
    transactions += 1
    time.sleep(random.uniform(0.005, 0.02))  # the work of the program between its writes
con.close()
print("python: %d records acknowledged in %d transactions, %d transactions failed and were tried again"
      % (acked, transactions, failed))
'

# The shell's writer: a sqlite3 process per transaction.
shell_writer() {
  local file="$1" table="$2" log="$3" until="$4"
  local seq=1 acked=0 transactions=0 failed=0 count values i
  while [ "$(date +%s)" -lt "$until" ]; do
    count=$((RANDOM % 4 + 1))
    values=""
    for ((i = 0; i < count; i++)); do
      values+="${values:+, }('shell', $((seq + i)))"
    done
    if sqlite3 -bail -cmd ".timeout 5000" "$file" \
         "BEGIN IMMEDIATE; INSERT INTO \"$table\" (Writer, Seq) VALUES $values; COMMIT;" >/dev/null 2>&1; then
      for ((i = 0; i < count; i++)); do
        echo "$((seq + i))" >>"$log"
      done
      seq=$((seq + count))
      acked=$((acked + count))
      transactions=$((transactions + 1))
    else
      failed=$((failed + 1))
      sleep 0.005
    fi
  done
  echo "shell: $acked records acknowledged in $transactions transactions, $failed transactions failed and were tried again"
}

# What the file's header says its journal is (byte 18: 1 a rollback
# journal, 2 write-ahead logging), twice a second until the file "stop"
# appears beside it: "<wal samples> <rollback samples>".
sample_journal() {
  local file="$1" stop="$2" wal=0 rollback=0 byte
  while [ ! -e "$stop" ]; do
    byte=$(od -An -tu1 -j18 -N1 "$file" 2>/dev/null | tr -d ' ')
    case "$byte" in
      2) wal=$((wal + 1)) ;;
      1) rollback=$((rollback + 1)) ;;
    esac
    sleep 0.5
  done
  echo "$wal $rollback"
}

status=0
for mode in $modes; do
  dir="$work/$mode"
  rm -rf "$dir"
  mkdir -p "$dir/acks"
  file="$dir/torture.tvdb"
  table="$("$program" make "$file")" || { echo "torture.sh: cannot make $file" >&2; exit 1; }
  pin=()
  case "$mode" in
    wal) ;;
    delete)
      [ "$(sqlite3 "$file" 'PRAGMA journal_mode=DELETE;')" = "delete" ] || { echo "torture.sh: no rollback journal" >&2; exit 1; }
      pin=(--pin) ;;
    *) echo "torture.sh: no journal mode $mode" >&2; exit 2 ;;
  esac
  start=$(date +%s)
  until=$((start + seconds))
  common=(--file "$file" --acks "$dir/acks" --until "$until" "${pin[@]}")

  sample_journal "$file" "$dir/stop" >"$dir/journal.out" &
  sampler=$!
  "$program" write "${common[@]}" --name lib1 --stray --fork --walk >"$dir/lib1.out" 2>&1 &
  lib1=$!
  "$program" write "${common[@]}" --name lib2.0 --plain --walk >"$dir/lib2.0.out" 2>&1 &
  lib2=$!
  python3 -c "$python_writer" "$file" "$table" "$dir/acks/python.acks" "$until" >"$dir/python.out" 2>&1 &
  py=$!
  shell_writer "$file" "$table" "$dir/acks/shell.acks" "$until" >"$dir/shell.out" 2>&1 &
  sh=$!
  pids=("$sampler" "$lib1" "$lib2" "$py" "$sh")

  # Halfway, the second library writer is killed and started again.
  sleep $((seconds / 2))
  kill -9 "$lib2" 2>/dev/null
  wait "$lib2" 2>/dev/null
  echo "lib2.0: killed (SIGKILL) after $(($(date +%s) - start)) s" >>"$dir/lib2.0.out"
  "$program" write "${common[@]}" --name lib2.1 --plain --walk >"$dir/lib2.1.out" 2>&1 &
  lib2=$!
  pids=("$sampler" "$lib1" "$lib2" "$py" "$sh")

  writers_failed=0
  for p in "$lib1" "$lib2" "$py" "$sh"; do
    wait "$p" || writers_failed=1
  done
  ended=$(($(date +%s) - start))
  touch "$dir/stop"
  wait "$sampler"
  pids=()
  read -r wal_samples rollback_samples <"$dir/journal.out"

  echo
  echo "== $mode: $seconds s (the last writer ended after $ended s), the file's header said write-ahead log $wal_samples times and rollback journal $rollback_samples times (twice a second)"
  cat "$dir/lib1.out" "$dir/lib2.0.out" "$dir/lib2.1.out" "$dir/python.out" "$dir/shell.out"
  "$program" check --file "$file" --acks "$dir/acks" | tee "$dir/check.out"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  [ "$writers_failed" -eq 0 ] || { echo "a writer ended with a failure (see above)"; status=1; }
done
exit "$status"

#!/usr/bin/env bash
# The operations that grow with a school, on large schools: the demo school (scripts/fixturedb.sh)
# grown inside the engine (grow.sql: loops of EXECUTE BLOCK, indexes on the looked-up columns,
# every index's statistics recomputed) to each size, then bench_school through apit8-host on the
# embedded engine (see SchoolBench.cpp for the figures and the goals).
#
#   bench/school/run.sh [--build DIR] [--students "5000 50000"] [--rounds N] [--seconds S]
#
# --students takes one size or several (a quick try: --students 5000); --rounds is the number
# of timed calls per operation (median), --seconds the length of each calls-a-second run. The
# database grows with forced writes off and is measured with them on, as on a school's server.
# Everything it makes goes into a folder of its own under DIR/bench/school, removed at the end;
# it fails only when the benchmark could not run.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here="$top/bench/school"

build="$top/build"
sizes="5000 50000"
rounds=5
seconds=5
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --students) sizes=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "bench: unknown option $1" >&2; exit 2 ;;
  esac
done
for n in $sizes "$rounds" "$seconds"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "bench: '$n' is not a positive whole number" >&2; exit 2; }
done
for n in $sizes; do
  [ "$n" -ge 400 ] || { echo "bench: a school needs at least 400 students (the measured class)" >&2; exit 2; }
done

build=$(cd "$build" && pwd)
bin="$build/bench/school/bench_school"
[ -x "$bin" ] || { echo "bench: $bin is missing (build the tree first)" >&2; exit 1; }
for tool in isql-fb gfix; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

log() { printf 'bench: %s\n' "$*" >&2; }

mkdir -p "$build/bench/school"
work=$(mktemp -d "$build/bench/school/run.XXXXXX")
# The benchmark's module and hosting folders go below the work folder too (TMPDIR), so that a
# host left behind by an interrupted run is found there, stopped, and its folder removed.
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
cleanup() {
  local p
  for p in /proc/[0-9]*; do
    if tr '\0' ' ' 2>/dev/null < "$p/cmdline" | grep -q "apit8-host .*$work/tmp/"; then
      kill -TERM "${p#/proc/}" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

log "school: the demo school (scripts/fixturedb.sh)"
bash "$top/scripts/fixturedb.sh" recreate "$work/demo.fdb" demo >"$work/fixturedb.log" 2>&1 || {
  cat "$work/fixturedb.log" >&2; exit 1; }

year=$(date +%Y)
for n in $sizes; do
  db="$work/school-$n.fdb"
  cp "$work/demo.fdb" "$db"
  sed -e "s/@ALUNOS@/$n/g" -e "s/@ANO@/$year/g" "$here/grow.sql" > "$work/grow-$n.sql"
  start=$(date +%s.%N)
  ISC_USER=SYSDBA gfix -write async "$db"
  ISC_USER=SYSDBA isql-fb -q -b -ch UTF8 -i "$work/grow-$n.sql" "$db" >"$work/grow-$n.log" 2>&1 || {
    cat "$work/grow-$n.log" >&2; exit 1; }
  ISC_USER=SYSDBA gfix -write sync "$db"
  log "school: grown to $n students in $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s" \
      "($(( $(stat -c %s "$db") / 1048576 )) MB)"
  "$bin" --database "$db" --students "$n" --rounds "$rounds" --seconds "$seconds"
  rm -f "$db"
done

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
# shellcheck source=../support/school.sh
source "$top/bench/support/school.sh"
bin="$build/bench/school/bench_school"
[ -x "$bin" ] || { echo "bench: $bin is missing (build the tree first)" >&2; exit 1; }
bench_tools_present isql-fb gfix

bench_work school

bench_log "school: the demo school (scripts/fixturedb.sh)"
bench_demo_school "$work/demo.fdb"

year=$(date +%Y)
for n in $sizes; do
  db="$work/school-$n.fdb"
  cp "$work/demo.fdb" "$db"
  sed -e "s/@ALUNOS@/$n/g" -e "s/@ANO@/$year/g" "$here/grow.sql" > "$work/grow-$n.sql"
  took=$(bench_grow "$db" "$work/grow-$n.sql")
  bench_log "school: grown to $n students in $took s ($(( $(stat -c %s "$db") / 1048576 )) MB)"
  "$bin" --database "$db" --students "$n" --rounds "$rounds" --seconds "$seconds"
  rm -f "$db"
done

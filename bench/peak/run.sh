#!/usr/bin/env bash
# A school's peak day (see PeakBench.cpp for the workloads and the figures): the demo school
# grown as bench/school grows it (grow.sql), then peak.sql (classes of 40, their teachers, the
# families' re-enrolment year),
# measured on the embedded engine and over TCP on a Firebird server started for the run on a
# private loopback port.
#
#   bench/peak/run.sh [--build DIR] [--students N] [--seconds S] [--levels "1 16 64 256"]
#                     [--parent-levels "1 16 64 256 1000"] [--road embedded|tcp|both]
#                     [--workloads "teachers families parents"] [--short]
#
# --short is a quick try: 3 s a level. The database grows with forced writes off and is measured
# with them on, as on a school's server. Everything it makes goes into a folder of its own under
# DIR/bench/peak, removed at the end, and what it starts is stopped; it fails only when the
# benchmark could not run.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here="$top/bench/peak"

build="$top/build"
students=5000
seconds=20
levels="1 16 64 256"
parent_levels="1 16 64 256 1000"
road=both
workloads="teachers families parents"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --students) students=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --levels) levels=$2; shift 2 ;;
    --parent-levels) parent_levels=$2; shift 2 ;;
    --road) road=$2; shift 2 ;;
    --workloads) workloads=$2; shift 2 ;;
    --short) seconds=3; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "bench: unknown option $1" >&2; exit 2 ;;
  esac
done
case "$road" in embedded|tcp|both) ;; *) echo "bench: --road embedded|tcp|both" >&2; exit 2 ;; esac
for n in "$students" "$seconds" $levels $parent_levels; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "bench: '$n' is not a positive whole number" >&2; exit 2; }
done
[ "$students" -ge 440 ] || { echo "bench: a school needs at least 440 students (a class of 40 past the first 400)" >&2; exit 2; }

build=$(cd "$build" && pwd)
# shellcheck source=../support/school.sh
source "$top/bench/support/school.sh"
bench_program peak

bench_work peak
bench_stop_more() { bench_firebird_stop; }

teachers=0
for n in $levels; do [ "$n" -gt "$teachers" ] && teachers=$n; done
bench_peak_school "$students" "$teachers" "$teachers"
db="$work/school.fdb"

run_road() {
  local r=$1
  cp "$work/school.original.fdb" "$db"
  if [ "$r" = tcp ]; then
    bench_firebird_start
    # The server's port and password reach the module as deploy.ini overrides, never on disk.
    APIT8_DATABASE_PORT="$APIT8_TEST_FB_PORT" APIT8_DATABASE_PASSWORD="$APIT8_TEST_FB_PASSWORD" \
    APIT8_BENCH_SERVER=127.0.0.1 APIT8_BENCH_PORT="$APIT8_TEST_FB_PORT" APIT8_BENCH_PASSWORD="$APIT8_TEST_FB_PASSWORD" \
      "$bin" --database "$db" --students "$students" --seconds "$seconds" --levels "$levels" \
        --parent-levels "$parent_levels" --road tcp --workloads "$workloads"
    bench_firebird_stop
  else
    "$bin" --database "$db" --students "$students" --seconds "$seconds" --levels "$levels" \
      --parent-levels "$parent_levels" --road embedded --workloads "$workloads"
  fi
}

roads=("$road")
[ "$road" = both ] && roads=(embedded tcp)
for r in "${roads[@]}"; do run_road "$r"; done

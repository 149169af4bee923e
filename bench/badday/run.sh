#!/usr/bin/env bash
# A peer's bad day (see BadDayBench.cpp for the cases and the figures): the school of
# bench/peak (the demo school grown by bench/school/grow.sql, then peak.sql, with enough families
# that every bank case has slips of its own), measured on the embedded engine and over TCP on a
# Firebird server started for the run on a private loopback port.
#
#   bench/badday/run.sh [--build DIR] [--students N] [--seconds S] [--road embedded|tcp|both]
#                       [--peers "bank city mail"] [--behaviours "fast 5s 25s dead refusing"]
#                       [--families "16 64"] [--hosted yes|no] [--reloads yes|no] [--server-day yes|no]
#                       [--host-args "..."]
#                       [--deploy Section.Key=Value]... [--short] [--quick]
#
# --short is 5 s a case; --quick the cases that matter most, short: the peers at 5 s and dead,
# 64 families, over TCP, and the hosted school. --server-day (over TCP) adds a database server
# that freezes for 45 s and comes back (the school's own, and one hosted school's beside 39) and
# cold bursts of 32 and 64 first calls over a link of 100 and 300 ms each way. --deploy sets a
# deploy.ini key of the run's hosts (repeat it for more); the environment's APIT8_<SECTION>_<KEY>
# does the same. Everything it makes
# goes into a folder of its own under DIR/bench/badday, removed at the end, and what it starts is
# stopped; it fails only when the benchmark could not run.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

build="$top/build"
students=5000
seconds=20
road=both
peers="bank city mail"
behaviours="fast 5s 25s dead refusing"
families="16 64"
hosted=yes
reloads=yes
server_day=yes
host_args=""
deploy=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --students) students=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --road) road=$2; shift 2 ;;
    --peers) peers=$2; shift 2 ;;
    --behaviours) behaviours=$2; shift 2 ;;
    --families) families=$2; shift 2 ;;
    --hosted) hosted=$2; shift 2 ;;
    --reloads) reloads=$2; shift 2 ;;
    --server-day) server_day=$2; shift 2 ;;
    --host-args) host_args=$2; shift 2 ;;
    --deploy) deploy+=(--deploy "$2"); shift 2 ;;
    --short) seconds=5; shift ;;
    --quick) seconds=5; road=tcp; behaviours="5s dead"; families=64; shift ;;
    -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
    *) echo "bench: unknown option $1" >&2; exit 2 ;;
  esac
done
case "$road" in embedded|tcp|both) ;; *) echo "bench: --road embedded|tcp|both" >&2; exit 2 ;; esac
case "$hosted" in yes|no) ;; *) echo "bench: --hosted yes|no" >&2; exit 2 ;; esac
case "$reloads" in yes|no) ;; *) echo "bench: --reloads yes|no" >&2; exit 2 ;; esac
case "$server_day" in yes|no) ;; *) echo "bench: --server-day yes|no" >&2; exit 2 ;; esac
for n in "$students" "$seconds" $families; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "bench: '$n' is not a positive whole number" >&2; exit 2; }
done
[ "$students" -ge 1000 ] || { echo "bench: the bad day needs a school of at least 1000 students" >&2; exit 2; }

build=$(cd "$build" && pwd)
# shellcheck source=../support/school.sh
source "$top/bench/support/school.sh"
bench_program badday

# Each bank case pays with families of its own (their slips not yet registered): as many as the
# cases of a road need, the case with the bank fast included.
made=0
for n in $families; do made=$((made + n)); done
count=1
for b in $behaviours; do [ "$b" = fast ] || count=$((count + 1)); done
made=$((made * count))
# The reloads' two cases: a family each.
[ "$reloads" = yes ] && made=$((made + 2))
[ "$made" -le $((students / 2)) ] || { echo "bench: $students students are too few for $made families" >&2; exit 2; }

bench_work badday
bench_stop_more() { bench_firebird_stop; }
# 128 teachers: the bystanders are the first 8, the ones who ask for their password 100 to 115.
bench_peak_school "$students" 128 "$made"
db="$work/school.fdb"
# The [Crypto] alphabets the passwords are stored with, made for this run.
"$build/bin/apit8-demo" crypto-section > "$work/crypto.ini"

run_road() {
  local r=$1
  local args=(--database "$db" --students "$students" --seconds "$seconds" --road "$r" --peers "$peers"
              --behaviours "$behaviours" --families "$families" --hosted "$hosted" --reloads "$reloads" --server-day "$server_day" --families-made "$made"
              --host-args "$host_args" --deploy-file "$work/crypto.ini" "${deploy[@]}")
  cp "$work/school.original.fdb" "$db"
  if [ "$r" = tcp ]; then
    bench_firebird_start
    # The hosts are given the server as "host/port" (so that a hosted school's server names its
    # own port); its password reaches them as a deploy.ini override, never on disk.
    APIT8_DATABASE_PASSWORD="$APIT8_TEST_FB_PASSWORD" \
    APIT8_BENCH_SERVER=127.0.0.1 APIT8_BENCH_PORT="$APIT8_TEST_FB_PORT" APIT8_BENCH_PASSWORD="$APIT8_TEST_FB_PASSWORD" \
      "$bin" "${args[@]}"
    bench_firebird_stop
  else
    "$bin" "${args[@]}"
  fi
}

roads=("$road")
[ "$road" = both ] && roads=(embedded tcp)
for r in "${roads[@]}"; do run_road "$r"; done

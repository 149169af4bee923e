# shellcheck shell=bash
# What the benchmarks on a grown school share (sourced by bench/school/run.sh and
# bench/peak/run.sh, which set `top` and `build` first): a work folder of the run's own, the demo
# school, and its growing inside the engine.

bench_log() { printf 'bench: %s\n' "$*" >&2; }

# bench_tools_present TOOL...: fails naming the first tool the machine lacks.
bench_tools_present() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; return 1; }
  done
}

# bench_work NAME: a folder of this run's own under $build/bench/NAME, in `work`, removed when
# the script exits. The benchmark's module and hosting folders go below it too (TMPDIR), so that a
# host left behind by an interrupted run is found there and stopped. A script that starts more
# defines bench_stop_more, which runs first.
bench_work() {
  mkdir -p "$build/bench/$1"
  work=$(mktemp -d "$build/bench/$1/run.XXXXXX")
  mkdir -p "$work/tmp"
  export TMPDIR="$work/tmp"
  trap bench_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

bench_cleanup() {
  local p
  if declare -F bench_stop_more >/dev/null; then bench_stop_more || true; fi
  for p in /proc/[0-9]*; do
    if tr '\0' ' ' 2>/dev/null < "$p/cmdline" | grep -q "apit8-host .*$work/tmp/"; then
      kill -TERM "${p#/proc/}" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}

# bench_demo_school FILE: the demo school (scripts/fixturedb.sh) in FILE.
bench_demo_school() {
  bash "$top/scripts/fixturedb.sh" recreate "$1" demo >"$work/fixturedb.log" 2>&1 || {
    cat "$work/fixturedb.log" >&2; return 1; }
}

# bench_grow DB SCRIPT...: runs each SQL script on DB in turn, with forced writes off while it
# grows and on again after, as on a school's server; prints the seconds it took.
bench_grow() {
  local db=$1 script start
  shift
  start=$(date +%s.%N)
  ISC_USER=SYSDBA gfix -write async "$db"
  for script in "$@"; do
    ISC_USER=SYSDBA isql-fb -q -b -ch UTF8 -i "$script" "$db" >"$script.log" 2>&1 || {
      cat "$script.log" >&2; return 1; }
  done
  ISC_USER=SYSDBA gfix -write sync "$db"
  awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }'
}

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

# bench_program NAME: the benchmark program build/bench/NAME/bench_NAME in `bin`, and the
# database tools the school is grown with; fails naming what is missing.
bench_program() {
  bin="$build/bench/$1/bench_$1"
  [ -x "$bin" ] || { echo "bench: $bin is missing (build the tree first)" >&2; return 1; }
  bench_tools_present isql-fb gfix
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

# bench_peak_school STUDENTS TEACHERS FAMILIES: the school of a peak day in $work/school.fdb and
# its copy $work/school.original.fdb: the demo school grown to STUDENTS (bench/school/grow.sql),
# then bench/peak/peak.sql with TEACHERS teachers and the last FAMILIES students re-enrolling.
bench_peak_school() {
  local students=$1 teachers=$2 families=$3 year took
  bench_log "school: the demo school grown to $students students, then its peak day's classes and teachers"
  bench_demo_school "$work/demo.fdb"
  year=$(date +%Y)
  cp "$work/demo.fdb" "$work/school.fdb"
  sed -e "s/@ALUNOS@/$students/g" -e "s/@ANO@/$year/g" "$top/bench/school/grow.sql" > "$work/grow.sql"
  sed -e "s/@PROFESSORES@/$teachers/g" -e "s/@FAMILIAS@/$families/g" -e "s/@ALUNOS@/$students/g" \
      -e "s/@ANOREMATRICULA@/$((year + 1))/g" -e "s/@ANO@/$year/g" "$top/bench/peak/peak.sql" > "$work/peak.sql"
  took=$(bench_grow "$work/school.fdb" "$work/grow.sql" "$work/peak.sql")
  bench_log "school: grown in $took s"
  cp "$work/school.fdb" "$work/school.original.fdb"
}

# bench_firebird_start: a Firebird server of the run's own on a private loopback port
# (scripts/services.d/firebird.sh), its folder under $work; APIT8_TEST_FB_PORT and
# APIT8_TEST_FB_PASSWORD name it. bench_firebird_stop stops it (bench_stop_more calls it too).
bench_firebird_started=""
bench_firebird_start() {
  SERVICES_DIR="$work/services"
  # shellcheck source=../../scripts/services.sh
  source "$top/scripts/services.sh"
  # shellcheck source=../../scripts/services.d/firebird.sh
  source "$top/scripts/services.d/firebird.sh"
  bench_firebird_started=yes
  start_firebird
}
bench_firebird_stop() {
  if [ -n "$bench_firebird_started" ]; then stop_firebird || true; fi
  bench_firebird_started=""
}

#!/usr/bin/env bash
# The host's HTTP front (front.sh: the fixed page against nginx, a REST call with and without
# 5,000 idle connections), then one indexed row of table aluno, side by side:
#   HTTP, pooled           GET /datasnap/rest/TTeste/aluno/<codigo> through apit8-host and the
#                          test module: the shared query runner on a pooled connection whose
#                          statement is prepared already
#   HTTP, connect per call GET .../alunoSemPool/<codigo>: the same on a connection made per call
#   direct                 the same query in-process through the dataset layer (bench_http_direct),
#                          pooled and connect-per-call, and beside them the same prepared
#                          statement on one connection inside one open transaction
# HTTP is driven by wrk with concurrent keep-alive clients, on 127.0.0.1 only.
#
#   bench/http/run.sh [--build DIR] [--road embedded|tcp|both] [--duration SECONDS]
#                     [--connections N] [--wrk-threads N] [--host-threads N] [--rows N]
#                     [--forced-writes on|off]
#
# Roads: "embedded" opens the database file through the embedded engine; "tcp" goes through a
# Firebird server started for the run on a private loopback port (default: both). The database
# is the school fixture with `rows` students; forced writes stay on (as on a school's server)
# unless turned off. Everything the script starts is stopped when it ends, also on failure or
# interruption. It fails only when the benchmark could not run; goals that do not hold are
# reported, never a failure.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here="$top/bench/http"

build="$top/build"
road=both
duration=10
connections=16
wrk_threads=4
host_threads=""
rows=5000
forced_writes=on
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --road) road=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --wrk-threads) wrk_threads=$2; shift 2 ;;
    --host-threads) host_threads=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --forced-writes) forced_writes=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "bench: unknown option $1" >&2; exit 2 ;;
  esac
done
case "$road" in embedded|tcp|both) ;; *) echo "bench: --road embedded|tcp|both" >&2; exit 2 ;; esac
case "$forced_writes" in on|off) ;; *) echo "bench: --forced-writes on|off" >&2; exit 2 ;; esac
for n in "$duration" "$connections" "$wrk_threads" "$rows" ${host_threads:+"$host_threads"}; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "bench: '$n' is not a positive whole number" >&2; exit 2; }
done
# One worker thread of the host per client, so that no measured call waits for a worker.
[ -n "$host_threads" ] || host_threads=$connections
[ "$wrk_threads" -le "$connections" ] || wrk_threads=$connections

build=$(cd "$build" && pwd)
host_bin="$build/bin/apit8-host"
module_lib="$build/testmodule/libapiT8test.so"
direct_bin="$build/bench/http/bench_http_direct"
for f in "$host_bin" "$module_lib" "$direct_bin"; do
  [ -f "$f" ] || { echo "bench: $f is missing (build the tree first)" >&2; exit 1; }
done
for tool in wrk curl isql-fb gfix; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

work="$build/bench/http/work"
rm -rf "$work"
mkdir -p "$work/module"

log() { printf 'bench: %s\n' "$*" >&2; }

# --- what was started, stopped again on every way out ------------------------------------------
host_pid=""
firebird_started=""
stop_host() {
  [ -n "$host_pid" ] || return 0
  if kill -0 "$host_pid" 2>/dev/null; then
    kill -TERM "$host_pid" 2>/dev/null || true
    local i
    for i in $(seq 1 100); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$host_pid" 2>/dev/null; then
      log "apit8-host did not stop within 10 s of SIGTERM; killed"
      kill -KILL "$host_pid" 2>/dev/null || true
    fi
  fi
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
}
cleanup() {
  stop_host
  if [ -n "$firebird_started" ]; then stop_firebird || true; firebird_started=""; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- the module folder ------------------------------------------------------------------------
cp "$module_lib" "$work/module/"
lib="$work/module/$(basename "$module_lib")"
client_password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
client_hash=$(printf '%s' "$client_password" | "$host_bin" --hash-password | tail -1)
case "$client_hash" in pbkdf2-*) ;; *) log "apit8-host --hash-password printed no hash"; exit 1 ;; esac
printf '[RestClients]\nbench = %s\n[Database]\nUser=SYSDBA\n' "$client_hash" > "$work/module/deploy.ini"
# The account's header goes to wrk and curl through the environment and standard input, so that
# the password never shows in a process list.
bench_auth="Basic $(printf 'bench:%s' "$client_password" | base64 -w0)"

# The school fixture with `rows` students, codigo 1..rows.
make_database() {
  local file=$1
  bash "$top/scripts/fixturedb.sh" recreate "$file" test >"$work/fixturedb.log" 2>&1 || {
    cat "$work/fixturedb.log" >&2; return 1; }
  cat > "$work/alunos.sql" <<SQL
set term ^;
execute block as
  declare i integer = 1;
begin
  while (i <= $rows) do
  begin
    insert into aluno (codigo, descricao) values (:i, 'Aluno de teste ' || :i);
    i = i + 1;
  end
end^
set term ;^
commit;
SQL
  ISC_USER=SYSDBA isql-fb -q -b -ch UTF8 -i "$work/alunos.sql" "$file" >"$work/alunos.log" 2>&1 || {
    cat "$work/alunos.log" >&2; return 1; }
  if [ "$forced_writes" = off ]; then
    ISC_USER=SYSDBA gfix -write async "$file" >>"$work/alunos.log" 2>&1 || {
      cat "$work/alunos.log" >&2; return 1; }
  fi
}

# --- measuring --------------------------------------------------------------------------------
# One line per figure in $work/results: "<road> <figure> <rps> <p50_us> <p99_us> <note>".
: > "$work/results"

start_host() {
  local out="$work/host-$1.log" i
  "$host_bin" --module "$lib" --bind 127.0.0.1 --port 0 --threads "$host_threads" >"$out" 2>&1 &
  host_pid=$!
  host_port=""
  for i in $(seq 1 300); do
    host_port=$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$out" | head -1)
    [ -n "$host_port" ] && return 0
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
  done
  log "apit8-host did not start:"; cat "$out" >&2
  return 1
}

# One GET must answer 200 before the method is measured.
check_get() {
  local path=$1 code
  code=$(printf 'header = "Authorization: %s"\n' "$bench_auth" |
         curl -s -K - -o "$work/check.out" -w '%{http_code}' --max-time 30 \
              "http://127.0.0.1:$host_port$path") || code="none"
  [ "$code" = 200 ] && return 0
  log "GET $path answered $code:"; cat "$work/check.out" >&2; echo >&2
  return 1
}

# wrk against one method: wrk_run OUT CLIENTS SECONDS METHOD.
wrk_run() {
  local out=$1 clients=$2 seconds=$3 method=$4 threads=$wrk_threads
  [ "$threads" -le "$clients" ] || threads=$clients
  APIT8_BENCH_AUTH="$bench_auth" wrk -t "$threads" -c "$clients" -d "${seconds}s" --timeout 30s --latency \
      -s "$here/aluno.lua" "http://127.0.0.1:$host_port" -- "/datasnap/rest/TTeste/$method/" "$rows" \
      >"$out" 2>&1 || { log "wrk failed:"; cat "$out" >&2; return 1; }
}

# Measures one method and appends its figures: drive ROAD FIGURE CLIENTS METHOD.
drive() {
  local road=$1 figure=$2 clients=$3 method=$4 out line
  out="$work/wrk-$road-$figure.txt"
  # Warm-up first, so that each host thread has its pooled connection and its prepared statement
  # before anything is measured.
  wrk_run "$out.warmup" "$clients" 2 "$method"
  log "$road: $method, $clients keep-alive clients, ${duration}s"
  wrk_run "$out" "$clients" "$duration" "$method"
  line=$(grep '^BENCH ' "$out" | tail -1)
  [ -n "$line" ] || { log "wrk printed no summary:"; cat "$out" >&2; return 1; }
  field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$line"; }
  local bad note="-"
  bad=$(( $(field non2xx) + $(field connect_errors) + $(field read_errors) + $(field write_errors) + $(field timeouts) ))
  [ "$bad" -eq 0 ] || note="FAILED:$bad/$(field requests)"
  # wrk corrects its latency histogram for coordinated omission before reporting it: for every
  # response slower than twice the mean interval between responses on a connection it adds the
  # samples a client sending at a constant rate would have seen meanwhile. Its percentiles are
  # then no longer those of the calls made. With every client busy all the time, the mean of the
  # calls made is clients / rate (Little's law); a reported mean well above that means the
  # correction moved the percentiles (a few very slow calls, such as attaches, among fast ones).
  if [ "$note" = "-" ] && awk -v m="$(field mean_us)" -v c="$clients" -v r="$(field rps)" \
       'BEGIN { exit !(m > 1.5 * c / r * 1e6 + 200) }'; then
    note="wrk-corrected"
  fi
  echo "$road $figure $(field rps) $(field p50_us) $(field p99_us) $note" >> "$work/results"
}

# The in-process benchmark; appends its figures.
direct() {
  local road=$1 out="$work/direct-$1"
  log "$road: in-process query (Google Benchmark)"
  APIT8_BENCH_THREADS="1,$connections" "$direct_bin" --benchmark_out="$out.json" \
      --benchmark_out_format=json >"$out.txt" 2>&1 || {
    log "bench_http_direct failed:"; cat "$out.txt" >&2; return 1; }
  # Google Benchmark writes one key per line: name, error, rate and percentiles of each entry.
  awk -v road="$road" '
    /"name":/ { gsub(/[",]/, "", $2); name = $2; err = "-"; rps = 0; p50 = 0; p99 = 0 }
    /"error_occurred": true/ { err = "FAILED" }
    /"items_per_second":/ { gsub(/,/, "", $2); rps = $2 }
    /"p50_us":/ { gsub(/,/, "", $2); p50 = $2 }
    /"p99_us":/ { gsub(/,/, "", $2); p99 = $2 }
    /^    }/ && name != "" {
      kind = (name ~ /unpooled/) ? "unpooled" : (name ~ /intransaction/) ? "intransaction" : "pooled"
      threads = name; sub(/.*threads:/, "", threads)
      printf "%s direct-%s-%s %s %s %s %s\n", road, kind, threads, rps, p50, p99, err
      name = ""
    }' "$out.json" >> "$work/results"
  grep -q "^$road direct-pooled-1 " "$work/results" || {
    log "no in-process figures:"; cat "$out.txt" >&2; return 1; }
}

run_road() {
  local road=$1 db="$work/school-$1.fdb" server=""
  if [ "$road" = tcp ]; then
    SERVICES_DIR="$work/services"
    # shellcheck source=../../scripts/services.sh
    source "$top/scripts/services.sh"
    # shellcheck source=../../scripts/services.d/firebird.sh
    source "$top/scripts/services.d/firebird.sh"
    firebird_started=yes
    start_firebird
    server=127.0.0.1
  fi
  log "$road: creating the database ($rows students, forced writes $forced_writes)"
  make_database "$db"
  printf '[DADOS]\nServer=%s\nDatabase=%s\n' "$server" "$db" > "$work/module/apiT8.ini"

  # The server's port and password reach the module as deploy.ini overrides, never on disk.
  if [ "$road" = tcp ]; then
    export APIT8_DATABASE_PORT="$APIT8_TEST_FB_PORT" APIT8_DATABASE_PASSWORD="$APIT8_TEST_FB_PASSWORD"
  fi
  start_host "$road"
  check_get "/datasnap/rest/TTeste/aluno/1"
  check_get "/datasnap/rest/TTeste/alunoSemPool/$rows"
  drive "$road" http-pooled-1 1 aluno
  drive "$road" http-pooled-n "$connections" aluno
  drive "$road" http-unpooled-n "$connections" alunoSemPool
  # The embedded engine keeps a database file to the process that opened it: the host goes first.
  stop_host
  unset APIT8_DATABASE_PORT APIT8_DATABASE_PASSWORD

  export APIT8_BENCH_DATABASE="$db" APIT8_BENCH_ROWS="$rows"
  if [ "$road" = tcp ]; then
    export APIT8_BENCH_SERVER=127.0.0.1 APIT8_BENCH_PORT="$APIT8_TEST_FB_PORT" \
           APIT8_BENCH_PASSWORD="$APIT8_TEST_FB_PASSWORD"
  fi
  direct "$road"
  unset APIT8_BENCH_DATABASE APIT8_BENCH_ROWS APIT8_BENCH_SERVER APIT8_BENCH_PORT APIT8_BENCH_PASSWORD
  if [ "$road" = tcp ]; then stop_firebird; firebird_started=""; fi
}

# The HTTP front first (fixed page against nginx, idle connections), then the database roads.
bash "$here/front.sh" --build "$build" --duration "$duration"

roads=("$road")
[ "$road" = both ] && roads=(embedded tcp)
for r in "${roads[@]}"; do run_road "$r"; done

# --- the table and the goals ------------------------------------------------------------------
echo
echo "One indexed row of table aluno ($rows rows, forced writes $forced_writes); $(nproc) cores;" \
     "HTTP ${duration}s per figure, host threads $host_threads"
awk -v n="$connections" '
  function us(v) { return v >= 1000 ? sprintf("%.2f ms", v / 1000) : sprintf("%.0f us", v) }
  function label(f) {
    if (f == "http-pooled-1") return "HTTP, pooled, 1 client"
    if (f == "http-pooled-n") return "HTTP, pooled, " n " clients"
    if (f == "http-unpooled-n") return "HTTP, connect per call, " n " clients"
    if (f == "direct-pooled-1") return "direct, pooled, 1 thread"
    if (f == "direct-pooled-" n) return "direct, pooled, " n " threads"
    if (f == "direct-unpooled-1") return "direct, connect per call, 1 thread"
    if (f == "direct-intransaction-1") return "direct, inside one transaction, 1 thread"
    return f
  }
  BEGIN { printf "%-9s %-37s %11s %10s %10s\n", "road", "", "requests/s", "p50", "p99" }
  {
    printf "%-9s %-37s %11.0f %10s %10s  %s\n", $1, label($2), $3, us($4), us($5), ($6 == "-" ? "" : $6)
  }' "$work/results"
echo

floor=0
[ -f "$build/bench/http/front/one-client" ] && read -r floor _ < "$build/bench/http/front/one-client"
# The goals of the summary at the end, one "figure|value|goal|verdict" line each.
: > "$work/goals"
goal() { printf '%s|%s|%s|%s\n' "$1" "$2" "$3" "$4" >> "$work/goals"; }
for r in "${roads[@]}"; do
  get() { awk -v r="$r" -v f="$1" -v c="$2" '$1 == r && $2 == f { print $c }' "$work/results"; }
  awk -v r="$r" -v n="$connections" -v floor="$floor" -v h1="$(get http-pooled-1 4)" -v d1="$(get direct-pooled-1 4)" \
      -v hn="$(get http-pooled-n 4)" -v dn="$(get "direct-pooled-$connections" 4)" 'BEGIN {
    if (r == "tcp" && floor > 0) {
      extra = h1 - floor - d1
      printf "%s, one client: REST p50 - loopback floor - direct pooled p50|%.0f us|at most 10 us|%s\n", r, extra, (extra <= 10 ? "holds" : "does not hold")
    }
    if (r == "embedded") {
      x = (dn > 0 ? hn / dn : 0)
      printf "%s, %d clients: HTTP p50 / direct p50 at %d threads|%.1fx|at most 2x|%s\n", r, n, n, x, (dn > 0 && x <= 2 ? "holds" : "does not hold")
    }
  }' >> "$work/goals"
  awk -v r="$r" -v n="$connections" \
      -v h1="$(get http-pooled-1 4)" -v d1="$(get direct-pooled-1 4)" \
      -v t1="$(get direct-intransaction-1 4)" -v dr="$(get direct-pooled-1 3)" -v ur="$(get direct-unpooled-1 3)" \
      -v hn="$(get http-pooled-n 4)" -v dn="$(get "direct-pooled-$connections" 4)" \
      -v p="$(get http-pooled-n 3)" -v u="$(get http-unpooled-n 3)" -v floor="$floor" 'BEGIN {
    verdict = "holds"; if (!(dn > 0 && hn / dn <= 2)) verdict = "does not hold"
    printf "%s: HTTP p50 / direct p50 at %d concurrent calls = %.1fx (goal at most 2x): %s\n", r, n, (dn > 0 ? hn / dn : 0), verdict
    verdict = "holds"; if (!(d1 > 0 && h1 / d1 <= 2)) verdict = "does not hold"
    printf "%s: one call at a time: HTTP p50 / direct p50 = %.1fx (goal at most 2x): %s\n", r, (d1 > 0 ? h1 / d1 : 0), verdict
    if (floor > 0) printf "%s: one call at a time: HTTP p50 - the loopback floor (nginx fixed page, 1 client, %d us) = %.0f us, direct p50 %.0f us: the host and frame add %.0f us\n", r, floor, h1 - floor, d1, h1 - floor - d1
    verdict = "holds"; if (!(t1 > 0 && d1 / t1 <= 3)) verdict = "does not hold"
    printf "%s: direct pooled p50 / the statement inside an open transaction p50 = %.1fx (goal at most 3x): %s\n", r, (t1 > 0 ? d1 / t1 : 0), verdict
    printf "%s: direct pooled / connect-per-call calls per second, 1 thread = %.1fx\n", r, (ur > 0 ? dr / ur : 0)
    verdict = "holds"; if (!(u > 0 && p / u >= 20)) verdict = "does not hold"
    printf "%s: pooled / connect-per-call requests per second = %.1fx (goal at least 20x): %s\n", r, (u > 0 ? p / u : 0), verdict
  }'
done
# The front's figures (front.sh) and the grade engine's (bench/ufcm4), beside those above.
front_figures="$build/bench/http/front/figures"
if [ -f "$front_figures" ]; then
  ff() { awk -v k="$1" '$1 == k { print $2 }' "$front_figures"; }
  awk -v r="$(ff rest_plain)" -v p="$(ff page_host)" 'BEGIN {
    x = (p > 0 ? r / p : 0)
    printf "REST call without a database (TTeste.eco) / the host'"'"'s fixed page, requests/s, 64 clients|%.2fx|at least 0.5x|%s\n", x, (x >= 0.5 ? "holds" : "does not hold")
  }' >> "$work/goals"
  awk -v w="$(ff page_ratio_worst)" -v e="$(ff page_errors)" 'BEGIN {
    printf "fixed page / nginx (4 workers), requests/s, 64 clients: worst round, socket errors|%.2fx, %d errors|at least 1.0x in every round, none|%s\n", w, e, (w >= 1.0 && e == 0 ? "holds" : "does not hold")
  }' >> "$work/goals"
fi
engine_bin="$build/bench/ufcm4/bench_grades_engine"
if [ -x "$engine_bin" ]; then
  log "grade engine: one student in memory (Google Benchmark)"
  if "$engine_bin" --benchmark_filter='BM_CalculoDeUmAluno' --benchmark_min_time=1 \
       --benchmark_out="$work/engine.json" --benchmark_out_format=json >"$work/engine.txt" 2>&1; then
    # Google Benchmark writes one key per line; real_time is in the unit of time_unit (us here).
    awk '
      /"name":/ { gsub(/[",]/, "", $2); name = $2 }
      /"real_time":/ { gsub(/,/, "", $2); t = $2 + 0 }
      /"time_unit":/ && name ~ /^BM_CalculoDeUmAluno/ {
        sub(/^BM_CalculoDeUmAluno\//, "", name); gsub(/_/, " ", name)
        printf "grade engine, one student in memory (bench/ufcm4, %s)|%.1f us|at most 30 us|%s\n", name, t, (t <= 30 ? "holds" : "does not hold")
        name = ""
      }' "$work/engine.json" >> "$work/goals"
  else
    log "bench_grades_engine failed:"; cat "$work/engine.txt" >&2
  fi
fi
if [ -s "$work/goals" ]; then
  echo
  echo "The goals (load average $(cut -d' ' -f1-3 /proc/loadavg)):"
  awk -F'|' '{ printf "  %-90s %-16s %-42s %s\n", $1, $2, "(goal " $3 ")", $4 }' "$work/goals"
fi
if grep -q ' FAILED' "$work/results"; then
  echo "note: FAILED marks a figure whose calls failed in part; it is not comparable (see $work)"
fi
if grep -q ' wrk-corrected$' "$work/results"; then
  echo "note: wrk-corrected marks percentiles that wrk's coordinated-omission correction raised"
  echo "      well above those of the calls made (a few very slow calls among fast ones)"
fi
echo "raw output: $work"

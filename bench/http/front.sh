#!/usr/bin/env bash
# The host's HTTP front, in one run on this machine:
#   fixed page   GET / through apit8-host (default options) against nginx from Debian, started
#                here on a private loopback port with 4 workers and serving the same bytes
#   REST call    GET /datasnap/rest/TTeste/eco/a/b (HTTP Basic, no database) through apit8-host,
#                with and without 5,000 more keep-alive connections open and idle
# Each figure: wrk, 4 threads, 64 keep-alive connections; the two sides of each comparison are
# measured in turns (A B A B) and each side's figure is its requests over its time. Then one
# client at a time (3 rounds, the median p50): nginx's fixed page (the floor of any loopback HTTP
# exchange on this machine), the host's fixed page and its REST call.
#
#   bench/http/front.sh [--build DIR] [--duration SECONDS] [--idle N]
#
# Everything the script starts is stopped when it ends, also on failure or interruption. It
# fails only when the benchmark could not run; goals that do not hold are reported.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here="$top/bench/http"

build="$top/build"
duration=10
idle=5000
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "bench: unknown option $1" >&2; exit 2 ;;
  esac
done
for n in "$duration" "$idle"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "bench: '$n' is not a positive whole number" >&2; exit 2; }
done
build=$(cd "$build" && pwd)
host_bin="$build/bin/apit8-host"
module_lib="$build/testmodule/libapiT8test.so"
idle_bin="$build/bench/http/bench_http_idle"
for f in "$host_bin" "$module_lib" "$idle_bin"; do
  [ -f "$f" ] || { echo "bench: $f is missing (build the tree first)" >&2; exit 1; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || { echo "bench: nginx is missing (Debian package nginx)" >&2; exit 1; }
for tool in wrk curl ss; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

work="$build/bench/http/front"
rm -rf "$work"
mkdir -p "$work/module" "$work/nginx/www" "$work/nginx/temp"
log() { printf 'bench: %s\n' "$*" >&2; }

# --- what was started, stopped again on every way out ------------------------------------------
pids=()
stop_all() {
  local pid i
  for pid in "${pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || continue
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && { log "process $pid did not stop within 10 s; killed"; kill -KILL "$pid" 2>/dev/null || true; }
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A loopback port that nothing listens on now.
free_port() {
  local p
  for _ in $(seq 1 100); do
    p=$(( 20000 + RANDOM % 40000 ))
    ss -Htln "sport = :$p" | grep -q . || { echo "$p"; return 0; }
  done
  return 1
}

# --- apit8-host with the test module: its default options, but idle connections are kept for
# the whole run (the keep-alive time-out would close the idle ones after 15 s) -------------------
cp "$module_lib" "$work/module/"
lib="$work/module/$(basename "$module_lib")"
client_password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
client_hash=$(printf '%s' "$client_password" | "$host_bin" --hash-password | tail -1)
printf '[RestClients]\nbench = %s\n' "$client_hash" > "$work/module/deploy.ini"
bench_auth="Basic $(printf 'bench:%s' "$client_password" | base64 -w0)"

"$host_bin" --module "$lib" --bind 127.0.0.1 --port 0 --keep-alive-timeout 3600 >"$work/host.log" 2>&1 &
host_pid=$!
pids+=("$host_pid")
host_port=""
for _ in $(seq 1 300); do
  host_port=$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/host.log" | head -1)
  [ -n "$host_port" ] && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$host_port" ] || { log "apit8-host did not start:"; cat "$work/host.log" >&2; exit 1; }

# --- nginx: 4 workers, the fixed page's very bytes as its index, keep-alive without a request
# limit (its default closes a connection after 1,000 requests), no access log ------------------
curl -sf --max-time 30 -o "$work/nginx/www/index.html" "http://127.0.0.1:$host_port/" || {
  log "apit8-host did not serve the fixed page"; exit 1; }
chmod -R a+rX "$work/nginx/www"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user nobody nogroup;"
nginx_port=""
for attempt in 1 2 3; do
  port=$(free_port) || { log "no free loopback port for nginx"; exit 1; }
  cat > "$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  keepalive_timeout 3600s;
  keepalive_requests 1000000000;
  open_file_cache max=16;
  server {
    listen 127.0.0.1:$port;
    root $work/nginx/www;
    default_type text/html;
    location = / { try_files /index.html =404; }
  }
}
CONF
  "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" \
      >"$work/nginx/out.log" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 1 50); do
    curl -s --max-time 2 -o /dev/null "http://127.0.0.1:$port/" && { nginx_port=$port; break; }
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$nginx_port" ] && { pids+=("$nginx_pid"); break; }
  kill -TERM "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
done
[ -n "$nginx_port" ] || { log "nginx did not start:"; cat "$work/nginx/error.log" "$work/nginx/out.log" >&2; exit 1; }
curl -s "http://127.0.0.1:$nginx_port/" | cmp -s - "$work/nginx/www/index.html" || {
  log "nginx does not serve the fixed page's bytes"; exit 1; }
code=$(printf 'header = "Authorization: %s"\n' "$bench_auth" |
       curl -s -K - -o "$work/check.out" -w '%{http_code}' --max-time 30 \
            "http://127.0.0.1:$host_port/datasnap/rest/TTeste/eco/a/b") || code=none
[ "$code" = 200 ] || { log "the REST call answered $code:"; cat "$work/check.out" >&2; exit 1; }

# --- measuring --------------------------------------------------------------------------------
# wrk_line CLIENTS URL [AUTH]: runs wrk (4 threads, or one per client when fewer) and prints its
# BENCH summary line.
wrk_line() {
  local clients=$1 url=$2 auth=${3:-} threads=4 text line
  [ "$clients" -ge "$threads" ] || threads=$clients
  text="$work/wrk-c$clients-$(date +%s%N).txt"
  APIT8_BENCH_AUTH="$auth" wrk -t "$threads" -c "$clients" -d "${duration}s" --timeout 30s -s "$here/page.lua" "$url" \
      >"$text" 2>&1 || { log "wrk failed:"; cat "$text" >&2; return 1; }
  line=$(grep '^BENCH ' "$text" | tail -1)
  [ -n "$line" ] || { log "wrk printed no summary:"; cat "$text" >&2; return 1; }
  echo "$line"
}
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }
# wrk_run OUT URL [AUTH]: 64 clients; appends "requests duration_us errors" of the run to OUT.
wrk_run() {
  local out=$1 line
  line=$(wrk_line 64 "$2" "${3:-}") || return 1
  echo "$(field requests "$line") $(field duration_us "$line") $(( $(field non2xx "$line") + $(field connect_errors "$line") + $(field read_errors "$line") + $(field write_errors "$line") + $(field timeouts "$line") ))" >> "$out"
}
# rate FILE: requests per second over every run in FILE; errors: their sum.
rate() { awk '{ r += $1; d += $2 } END { printf "%.0f", (d > 0 ? r / (d / 1e6) : 0) }' "$1"; }
errors() { awk '{ e += $3 } END { print e + 0 }' "$1"; }

host_url="http://127.0.0.1:$host_port"
log "warm-up"
wrk_run "$work/warmup" "$host_url/" >/dev/null
wrk_run "$work/warmup" "http://127.0.0.1:$nginx_port/" >/dev/null
for round in 1 2; do
  log "fixed page, round $round: apit8-host, then nginx (${duration}s each)"
  wrk_run "$work/page-host" "$host_url/"
  wrk_run "$work/page-nginx" "http://127.0.0.1:$nginx_port/"
done

# One client, one call at a time: the latency floor of a loopback HTTP exchange (nginx) beside
# the host's fixed page and REST call. p50_run OUT URL [AUTH]: appends the run's p50 in us to OUT.
p50_run() {
  local line
  line=$(wrk_line 1 "$2" "${3:-}") || return 1
  field p50_us "$line" >> "$1"
}
# median FILE: the middle of the figures in FILE.
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { printf "%.0f", (NR ? v[int((NR + 1) / 2)] : 0) }'; }
for round in 1 2 3; do
  log "one client, round $round: nginx, the host's fixed page, the REST call (${duration}s each)"
  p50_run "$work/one-nginx" "http://127.0.0.1:$nginx_port/"
  p50_run "$work/one-page" "$host_url/"
  p50_run "$work/one-rest" "$host_url/datasnap/rest/TTeste/eco/a/b" "$bench_auth"
done
# For run.sh: the floor under every HTTP figure of one client.
echo "$(median "$work/one-nginx") $(median "$work/one-page") $(median "$work/one-rest")" > "$work/one-client"

idle_pid=""
kept="-"
for round in 1 2; do
  log "REST call, round $round: without, then with $idle idle connections (${duration}s each)"
  wrk_run "$work/rest-plain" "$host_url/datasnap/rest/TTeste/eco/a/b" "$bench_auth"
  "$idle_bin" "$host_port" "$idle" >"$work/idle-$round.txt" 2>&1 &
  idle_pid=$!
  pids+=("$idle_pid")
  for _ in $(seq 1 600); do
    grep -q '^open ' "$work/idle-$round.txt" && break
    kill -0 "$idle_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^open ' "$work/idle-$round.txt" || { log "the idle connections could not be opened:"; cat "$work/idle-$round.txt" >&2; exit 1; }
  wrk_run "$work/rest-idle" "$host_url/datasnap/rest/TTeste/eco/a/b" "$bench_auth"
  kill -TERM "$idle_pid"
  wait "$idle_pid" || true
  kept=$(sed -n 's/^kept //p' "$work/idle-$round.txt")
  [ "$kept" = "$idle" ] || log "round $round: only ${kept:-?} of $idle idle connections were still open at the end"
done
stop_all

# --- the table and the goals ------------------------------------------------------------------
page_host=$(rate "$work/page-host"); page_nginx=$(rate "$work/page-nginx")
rest_plain=$(rate "$work/rest-plain"); rest_idle=$(rate "$work/rest-idle")
echo
echo "The host's HTTP front; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg);" \
     "wrk 4 threads, 64 keep-alive connections, 2 x ${duration}s per figure"
printf '%-62s %11s %7s\n' "" "requests/s" "errors"
printf '%-62s %11s %7s\n' "fixed page, apit8-host (default options)" "$page_host" "$(errors "$work/page-host")"
printf '%-62s %11s %7s\n' "fixed page, nginx (4 workers, same bytes)" "$page_nginx" "$(errors "$work/page-nginx")"
printf '%-62s %11s %7s\n' "REST call TTeste.eco, apit8-host" "$rest_plain" "$(errors "$work/rest-plain")"
printf '%-62s %11s %7s\n' "REST call TTeste.eco, apit8-host, $idle more idle connections" "$rest_idle" "$(errors "$work/rest-idle")"
read -r one_nginx one_page one_rest < "$work/one-client"
printf '%-62s %11s\n' "one client, p50: fixed page, nginx" "$one_nginx us"
printf '%-62s %11s\n' "one client, p50: fixed page, apit8-host" "$one_page us"
printf '%-62s %11s\n' "one client, p50: REST call TTeste.eco, apit8-host" "$one_rest us"
echo
# Each round's own ratio: the goal holds only when it holds in every round.
page_rounds=$(paste -d' ' "$work/page-host" "$work/page-nginx" | awk '
  { h = ($2 > 0 ? $1 / ($2 / 1e6) : 0); n = ($5 > 0 ? $4 / ($5 / 1e6) : 0)
    printf "%s%.2f", (NR > 1 ? " " : ""), (n > 0 ? h / n : 0) }')
page_worst=$(tr ' ' '\n' <<<"$page_rounds" | sort -n | head -1)
page_errors=$(( $(errors "$work/page-host") + $(errors "$work/page-nginx") ))
awk -v h="$page_host" -v n="$page_nginx" -v e="$page_errors" -v rounds="$page_rounds" -v worst="$page_worst" 'BEGIN {
  verdict = (n > 0 && worst >= 1.0 && e == 0) ? "holds" : "does not hold"
  printf "fixed page: apit8-host / nginx requests per second = %.2fx (rounds: %s), %d socket errors or failed answers (goal at least 1.0x in every round, none): %s\n", (n > 0 ? h / n : 0), rounds, e, verdict
}'
awk -v r="$rest_plain" -v p="$page_host" 'BEGIN {
  verdict = (p > 0 && r / p >= 0.5) ? "holds" : "does not hold"
  printf "REST call without a database: TTeste.eco / the host'"'"'s fixed page requests per second = %.2fx (goal at least 0.5x): %s\n", (p > 0 ? r / p : 0), verdict
}'
awk -v p="$rest_plain" -v i="$rest_idle" -v k="$kept" -v want="$idle" 'BEGIN {
  d = (p > 0 ? (i - p) / p * 100 : 0)
  verdict = (p > 0 && d >= -10 && k == want) ? "holds" : "does not hold"
  printf "REST call: with %d idle connections %+.1f%% requests per second (goal: at most 10%% fewer, all kept open): %s\n", want, d, verdict
}'
# For run.sh's summary of the goals: "name value" per line.
{
  echo "page_ratio_worst $page_worst"
  echo "page_errors $page_errors"
  echo "page_host $page_host"
  echo "page_nginx $page_nginx"
  echo "rest_plain $rest_plain"
} > "$work/figures"
echo "raw output: $work"

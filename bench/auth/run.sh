#!/usr/bin/env bash
# A flood of wrong passwords beside the school's apps: bystanders with the right account
# (wrk, 4 connections, GET TsmMO/Teste on the demo school through the embedded engine) alone, then
# beside 64 and 256 flooding connections (bench_auth_flood) that send the account's user name with
# one wrong password or a new one every call, from one source address (127.0.0.2) and from many
# (127.0.0.2, 127.0.0.3, ...). For each: the bystanders' calls a second beside alone, their
# p50/p99/max, the flood's answers a second and their statuses, the host's CPU a flood answer, and
# how long a new client (a pair never verified, from an address of its own) waits for its first
# 200. Then the time of a 403 for a user name with an account and for one without. The host runs
# with its defaults, a new one for each flood (nothing remembered from the last).
#
#   bench/auth/run.sh [--build DIR] [--host-build DIR] [--seconds S] [--short]
#
# --host-build takes apit8-host and libapiT8.so from another build tree (to measure another
# build of the service with this one's clients). --short: 3 s a flood, only the fixed password.
# Everything it makes goes into a folder of its own under DIR/bench/auth, removed at the end, and
# what it starts is stopped; it fails only when the benchmark could not run.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

build="$top/build"
host_build=""
seconds=8
modes="fixed new"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --host-build) host_build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --short) seconds=3; modes="fixed"; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "bench: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "bench: --seconds needs a whole number" >&2; exit 2; }
build=$(cd "$build" && pwd)
host_build=$(cd "${host_build:-$build}" && pwd)

# shellcheck source=bench/support/school.sh
source "$top/bench/support/school.sh"
host_bin="$host_build/bin/apit8-host"
module_lib="$host_build/module/libapiT8.so"
flood_bin="$build/bench/auth/bench_auth_flood"
demo_bin="$host_build/bin/apit8-demo"
for f in "$host_bin" "$module_lib" "$flood_bin" "$demo_bin"; do
  [ -f "$f" ] || { echo "bench: $f is missing (build the tree first)" >&2; exit 1; }
done
bench_tools_present wrk curl isql-fb
bench_work auth
export TZ=${TZ:-America/Sao_Paulo}

module="$work/tmp/module"
mkdir -p "$module/temp" "$module/templates" "$module/dados"
cp "$module_lib" "$module/"
lib="$module/libapiT8.so"
bench_log "the demo school"
bench_demo_school "$module/escola.fdb"
cat > "$module/apiT8.ini" <<INI
[DADOS]
Server=
Database=$module/escola.fdb
Path=$module/dados
Temp=$module/temp
LocalApiT8=$module
INI

# The account the bystanders and the flood name, and one account for each new client (a pair the
# host has never verified). The passwords go to the clients through the environment only.
new_password() { head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n'; }
hash_of() { printf '%s\n' "$1" | "$host_bin" --hash-password | tail -1; }
password=$(new_password)
{
  printf '[RestClients]\nbench = %s\n' "$(hash_of "$password")"
  for i in $(seq 1 8); do
    eval "new_pw_$i=\$(new_password)"
    eval "printf 'new%s = %s\n' $i \"\$(hash_of \"\$new_pw_$i\")\""
  done
  printf '\n[Database]\nUser = SYSDBA\nPassword = masterkey\n\n'
  "$demo_bin" crypto-section
} > "$module/deploy.ini"
export BENCH_PATH=/datasnap/rest/TsmMO/Teste BENCH_USER=bench
auth="Basic $(printf 'bench:%s' "$password" | base64 -w0)"

# --- the host -----------------------------------------------------------------------------------
host_pid=""
port=""
start_host() {
  "$host_bin" --module "$lib" --bind 127.0.0.1 --port 0 > "$work/host.out" 2> "$work/host.err" &
  host_pid=$!
  local i
  for i in $(seq 1 200); do
    port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/host.out")
    [ -n "$port" ] && break
    kill -0 "$host_pid" 2>/dev/null || { cat "$work/host.err" >&2; return 1; }
    sleep 0.05
  done
  [ -n "$port" ] || { bench_log "the host did not start"; return 1; }
  # The bystanders' pair is verified once, before they are measured.
  local status
  status=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: $auth" "http://127.0.0.1:$port$BENCH_PATH")
  [ "$status" = 200 ] || { bench_log "the bystanders' call was answered $status"; return 1; }
}
stop_host() {
  [ -n "$host_pid" ] || return 0
  kill -TERM "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
}
bench_stop_more() { stop_host; }
host_cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$host_pid/stat"; }
# The CPU of the gate's derivation threads alone.
derive_ticks() { cat /proc/"$host_pid"/task/*/stat 2>/dev/null | awk '$2 == "(apit8-derive)" { s += $14 + $15 } END { print s + 0 }'; }
ticks=$(getconf CLK_TCK)

# wrk's figures: calls a second, p50, p99 and max in ms.
wrk_lua="$work/auth.lua"
cat > "$wrk_lua" <<'LUA'
wrk.headers["Authorization"] = os.getenv("BENCH_AUTH")
LUA
bystanders() {
  BENCH_AUTH="$auth" wrk -t 2 -c 4 -d "${1}s" --latency --timeout 10s -s "$wrk_lua" \
    "http://127.0.0.1:$port$BENCH_PATH" > "$work/wrk.out" 2>&1
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    $1 == "Latency" && max == "" { max = ms($4) }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    $1 == "Requests/sec:" { rate = $2 }
    $0 ~ /requests in/ { calls = $1 }
    END { printf "%s %s %s %s %s\n", rate, p50, p99, max, calls }' "$work/wrk.out"
}

results="$work/results"
: > "$results"
say() { printf '%s\n' "$*" | tee -a "$results"; }

# --- alone --------------------------------------------------------------------------------------
start_host
cpu0=$(host_cpu_ticks)
read -r alone_rate alone_p50 alone_p99 alone_max alone_calls < <(bystanders "$seconds")
cpu1=$(host_cpu_ticks)
# The host's CPU a bystander's call.
alone_cpu_ms=$(awk -v c=$((cpu1 - cpu0)) -v t="$ticks" -v n="$alone_calls" 'BEGIN { printf "%.4f", n ? c * 1000 / t / n : 0 }')
stop_host
say "auth: bystanders alone: $alone_rate calls/s, p50 $alone_p50 ms, p99 $alone_p99 ms, max $alone_max ms ($alone_cpu_ms ms of host CPU a call)"

goals_fail=0
goal() {  # goal TEXT HOLDS
  if [ "$2" = 1 ]; then say "  goal holds: $1"; else say "  goal FAILS: $1"; goals_fail=1; fi
}

newcomer_n=0
for mode in $modes; do
  for connections in 64 256; do
    for spread in one many; do
      sources=1
      [ "$spread" = many ] && sources=$((connections < 250 ? connections : 250))
      newcomer_n=$((newcomer_n + 1))
      start_host
      logged0=$(grep -c "Authentication: the client address" "$module/log.log" 2>/dev/null || true)
      # The flood alone for `seconds` (its CPU a answer, the new client's wait), then beside the
      # bystanders for as long.
      flood_seconds=$((2 * seconds + 1))
      cpu0=$(host_cpu_ticks)
      derive0=$(derive_ticks)
      "$flood_bin" flood "$port" "$connections" "$sources" "$flood_seconds" "$mode" "$seconds" > "$work/flood.out" &
      flood_pid=$!
      eval "new_pw=\$new_pw_$newcomer_n"
      BENCH_NEW_AUTH="Basic $(printf 'new%s:%s' "$newcomer_n" "$new_pw" | base64 -w0)" \
        "$flood_bin" newcomer "$port" "127.0.3.$newcomer_n" 500 > "$work/newcomer.out" &
      newcomer_pid=$!
      sleep "$seconds"
      cpu1=$(host_cpu_ticks)
      derive1=$(derive_ticks)
      read -r rate p50 p99 max calls < <(bystanders "$seconds")
      wait "$flood_pid"
      wait "$newcomer_pid" || true
      logged1=$(grep -c "Authentication: the client address" "$module/log.log" 2>/dev/null || true)
      throttled=$(( ${logged1:-0} - ${logged0:-0} ))
      stop_host
      answers=$(awk '$1 == "answers" { print $2 }' "$work/flood.out")
      alone_answers=$(awk '$1 == "answers_before_split" { print $2 }' "$work/flood.out")
      statuses=$(awk '$1 == "status" { printf "%s%s: %s", sep, $2, $3; sep = ", " }' "$work/flood.out")
      first200=$(awk '$1 == "first200_ms" { print $2 }' "$work/newcomer.out")
      ratio=$(awk -v a="$rate" -v b="$alone_rate" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
      flood_rate=$(awk -v n="$answers" -v s="$flood_seconds" 'BEGIN { printf "%.1f", n / s }')
      cpu_answer=$(awk -v c=$((cpu1 - cpu0)) -v t="$ticks" -v n="$alone_answers" \
        'BEGIN { printf "%.3f", (n > 0 ? c * 1000 / t / n : 0) }')
      derive_answer=$(awk -v c=$((derive1 - derive0)) -v t="$ticks" -v n="$alone_answers" \
        'BEGIN { printf "%.3f", (n > 0 ? c * 1000 / t / n : 0) }')
      rest_answer=$(awk -v a="$cpu_answer" -v d="$derive_answer" 'BEGIN { r = a - d; printf "%.3f", (r > 0 ? r : 0) }')
      say "auth: flood of $connections connections from $spread source address(es) ($sources), $mode wrong password:"
      say "  bystanders: $rate calls/s (${ratio}x alone), p50 $p50 ms, p99 $p99 ms, max $max ms"
      say "  flood: $flood_rate answers/s ($statuses); host CPU $cpu_answer ms a flood answer (the flood alone): $derive_answer ms in the derivations, $rest_answer ms besides; $throttled address(es) logged as refused"
      say "  new client's first 200 after ${first200:-none} ms"
      goal "bystanders at least 0.5x their calls alone (${ratio}x)" "$(awk -v r="$ratio" 'BEGIN { print (r >= 0.5) }')"
      goal "bystanders' p99 under 10 ms ($p99 ms)" "$(awk -v p="$p99" 'BEGIN { print (p < 10) }')"
      goal "at most 2 ms of host CPU a flood answer ($cpu_answer ms)" "$(awk -v c="$cpu_answer" 'BEGIN { print (c <= 2) }')"
      goal "besides the derivations, a flood answer costs no more than a bystander's call alone ($rest_answer ms, $alone_cpu_ms ms)" \
        "$(awk -v r="$rest_answer" -v a="$alone_cpu_ms" 'BEGIN { print (r <= a) }')"
      goal "a new client's first 200 within 2 s (${first200:-none} ms)" \
        "$(awk -v f="${first200:-none}" 'BEGIN { print (f != "none" && f + 0 <= 2000) }')"
    done
  done
done

# --- the time of a 403 --------------------------------------------------------------------------
start_host
"$flood_bin" probe "$port" 40 > "$work/probe.out"
stop_host
known=$(awk '$1 == "known_ms" { print $2 }' "$work/probe.out")
unknown=$(awk '$1 == "unknown_ms" { print $2 }' "$work/probe.out")
say "auth: a 403 takes $known ms for a user name with an account and $unknown ms for one without (medians)"
goal "the two within 10 % of each other" \
  "$(awk -v k="$known" -v u="$unknown" 'BEGIN { d = k - u; if (d < 0) d = -d; m = (k > u ? k : u); print (m > 0 && d <= 0.1 * m) }')"
[ "$goals_fail" = 0 ] && say "auth: every goal holds" || say "auth: some goals do not hold (above)"
cp "$results" "$build/bench/auth/last-results.txt"

#!/usr/bin/env bash
# Grade entry of a whole class through apit8-host: POST /datasnap/rest/TsmProfessor/Nota with the
# cells of 40 students (three typed grades and three computed fields each) on the demo school,
# the production module and the embedded engine. Each student is computed by the grade engine and
# written after a savepoint of the post's one transaction, which commits once for the class, so the
# figure is the cost of one class sheet being saved.
#
#   bench/notas/run.sh [--build DIR] [--module LIB] [--students N] [--rounds N] [--forced-writes on|off]
#
# The first post inserts the students' rows of table nota; the later ones update them with the
# same values (as a teacher saving the sheet again). Each student's unit starts by locking the
# student's row (so that posts of one student run one after the other); `--module` serves another
# build of the module library, e.g. one of a commit before that lock, to compare the two.
# Everything the script starts is stopped when it ends. It fails only when the benchmark could
# not run.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

build="$top/build"
module=""
students=40
rounds=20
forced_writes=on
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --module) module=$2; shift 2 ;;
    --students) students=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --forced-writes) forced_writes=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "bench: unknown option $1" >&2; exit 2 ;;
  esac
done
for n in "$students" "$rounds"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "bench: '$n' is not a positive whole number" >&2; exit 2; }
done
case "$forced_writes" in on|off) ;; *) echo "bench: --forced-writes on|off" >&2; exit 2 ;; esac

build=$(cd "$build" && pwd)
host_bin="$build/bin/apit8-host"
module_lib="${module:-$build/module/libapiT8.so}"
for f in "$host_bin" "$module_lib"; do
  [ -f "$f" ] || { echo "bench: $f is missing (build the tree first)" >&2; exit 1; }
done
for tool in curl isql-fb gfix; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

log() { printf 'bench: %s\n' "$*" >&2; }

work="$build/bench/notas/work"
rm -rf "$work"
mkdir -p "$work/module"

host_pid=""
cleanup() {
  [ -n "$host_pid" ] || return 0
  if kill -0 "$host_pid" 2>/dev/null; then
    kill -TERM "$host_pid" 2>/dev/null || true
    local i
    for i in $(seq 1 100); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$host_pid" 2>/dev/null && kill -KILL "$host_pid" 2>/dev/null || true
  fi
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- the demo school with a class of `students` --------------------------------------------------
db="$work/escola.fdb"
bash "$top/scripts/fixturedb.sh" recreate "$db" demo >"$work/fixturedb.log" 2>&1 || { cat "$work/fixturedb.log" >&2; exit 1; }
year=$(date +%Y)
cat > "$work/alunos.sql" <<SQL
set term ^;
execute block as
  declare i integer = 1;
begin
  delete from alunoletivo;
  while (i <= $students) do
  begin
    update or insert into aluno (codigo, descricao) values (5000 + :i, 'ALUNO DE TESTE ' || :i) matching (codigo);
    insert into alunoletivo (codigo, ano, id_curso, curso, turma, nro, semestre, confirmado)
      values (5000 + :i, '$year', 1, '5ANO', 'A', lpad(:i, 3, '0'), '0', 'S');
    i = i + 1;
  end
end^
set term ;^
commit;
SQL
ISC_USER=SYSDBA isql-fb -q -b -ch UTF8 -i "$work/alunos.sql" "$db" >"$work/alunos.log" 2>&1 || { cat "$work/alunos.log" >&2; exit 1; }
if [ "$forced_writes" = off ]; then
  ISC_USER=SYSDBA gfix -write async "$db" >>"$work/alunos.log" 2>&1 || { cat "$work/alunos.log" >&2; exit 1; }
fi

# --- the module folder -------------------------------------------------------------------------
cp "$module_lib" "$work/module/libapiT8.so"
printf '[DADOS]\nServer=\nDatabase=%s\n' "$db" > "$work/module/apiT8.ini"
client_password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
client_hash=$(printf '%s' "$client_password" | "$host_bin" --hash-password | tail -1)
case "$client_hash" in pbkdf2-*) ;; *) log "apit8-host --hash-password printed no hash"; exit 1 ;; esac
printf '[RestClients]\nbench = %s\n[Database]\nUser=SYSDBA\n' "$client_hash" > "$work/module/deploy.ini"
auth="Authorization: Basic $(printf 'bench:%s' "$client_password" | base64 -w0)"

# --- the posted class: the demo teacher (user 10), course 1, subject POR with formula 1 ----------
awk -v n="$students" 'BEGIN {
  printf "[";
  for (i = 1; i <= n; i++) {
    c = 5000 + i;
    split(sprintf("%d.%d %d.5 %d", 4 + i % 6, i % 10, 5 + i % 5, 3 + i % 7), v, " ");
    cells[1] = "VA10;" v[1] ";D;##0.0"; cells[2] = "VA11;" v[2] ";D;##0.0"; cells[3] = "VA12;" v[3] ";D;##0.0";
    cells[4] = "NOTA1;;C;##0.0"; cells[5] = "GMEDIAFINAL;;C;##0.0"; cells[6] = "GRESULTADO;;C;@";
    for (k = 1; k <= 6; k++) {
      split(cells[k], f, ";");
      if (i > 1 || k > 1) printf ",";
      printf "{\"CODIGO\":\"%d\",\"FORMULAMEDIA\":\"1\",\"DISCIPLINA\":\"POR\",\"IDCURSO\":\"1\",\"USUARIO\":\"10\",", c;
      printf "\"TPCLIENTE\":\"1\",\"CAMPO\":\"%s\",\"VALOR\":\"%s\",\"TPCAMPO\":\"%s\",\"FORMATO\":\"%s\",\"NC\":\"N\"}", f[1], f[2], f[3], f[4];
    }
  }
  printf "]";
}' > "$work/class.json"

# --- the host ----------------------------------------------------------------------------------
"$host_bin" --module "$work/module/libapiT8.so" --bind 127.0.0.1 --port 0 --threads 4 >"$work/host.log" 2>&1 &
host_pid=$!
port=""
for _ in $(seq 1 300); do
  port=$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/host.log" | head -1)
  [ -n "$port" ] && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { log "apit8-host did not start:"; cat "$work/host.log" >&2; exit 1; }

# One post: its time in milliseconds; fails unless it answers 200 with every computed field.
post() {
  local out=$1 code t
  read -r code t < <(printf 'header = "%s"\n' "$auth" |
    curl -s -K - -o "$out" -w '%{http_code} %{time_total}\n' --max-time 120 \
         -H 'Content-Type: application/json' --data-binary "@$work/class.json" \
         "http://127.0.0.1:$port/datasnap/rest/TsmProfessor/Nota")
  if [ "$code" != 200 ] || [ "$(grep -o '"CAMPO"' "$out" | wc -l)" -ne $((students * 3)) ]; then
    log "the post answered $code:"; head -c 2000 "$out" >&2; echo >&2
    return 1
  fi
  awk -v t="$t" 'BEGIN { printf "%.1f\n", t * 1000 }'
}

first=$(post "$work/answer-1.json")
: > "$work/times"
for r in $(seq 2 "$rounds"); do post "$work/answer.json" >> "$work/times"; done
cleanup  # the embedded database is the host's while it runs
stored=$(ISC_USER=SYSDBA isql-fb -q -ch UTF8 "$db" <<<"set heading off; select count(*) from nota;" 2>/dev/null | tr -d ' \n') || stored="?"

sort -n "$work/times" | awk -v n="$students" -v first="$first" -v stored="$stored" -v fw="$forced_writes" -v lib="$module_lib" '
  { t[NR] = $1 }
  END {
    med = NR ? (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2) : first;
    printf "grade entry, class of %d, embedded Firebird, forced writes %s, module %s\n", n, fw, lib;
    printf "  first post (inserts):    %8.1f ms  (%.1f ms per student)\n", first, first / n;
    if (NR) {
      printf "  later posts (updates):   %8.1f ms median, %.1f ms min, %.1f ms max over %d posts  (%.1f ms per student)\n",
             med, t[1], t[NR], NR, med / n;
    }
    printf "  rows of table nota:      %s\n", stored;
  }'

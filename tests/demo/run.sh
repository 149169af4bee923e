#!/usr/bin/env bash
# The demo and the README, end to end: the settings table of the README is what the host prints;
# a demo folder of its own is laid out and served as ./run demo serves it; every call the demo
# prints and every call of the README's examples answers 2xx, and the posted grade shows in the
# grade sheet.
# Usage: tests/demo/run.sh TOP BUILD
set -euo pipefail
top=$1
build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. The settings table.
expected=$("$build/bin/apit8-host" --module "$build/module/libapiT8.so" --settings)
written=$(sed -n '/<!-- settings: begin -->/,/<!-- settings: end -->/p' "$top/README.md" | sed '1d;$d')
if [ "$expected" != "$written" ]; then
  diff <(echo "$expected") <(echo "$written") >&2 || true
  fail "the README's settings table is not what apit8-host --settings prints"
fi

# 2. The demo, on a free port, in a folder of its own.
work=$(mktemp -d /tmp/apit8-demo-test-XXXXXX)
source "$top/scripts/services.sh"  # for services_free_port
port=$(services_free_port)
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/demo"
DEMO_DIR="$work/demo" bash "$top/scripts/demo.sh" "$top" "$port" > "$work/out" 2>&1 &
host_pid=$!
for _ in $(seq 1 1200); do
  grep -q '^listening on ' "$work/out" && break
  kill -0 "$host_pid" 2>/dev/null || { cat "$work/out" >&2; fail "the demo did not start"; }
  sleep 0.1
done
grep -q '^listening on ' "$work/out" || fail "the demo did not start within 120 s"

# The lines tools read, in their order.
order=$(grep -oE '^demo (subject|teacher|account):' "$work/out" | tr '\n' ' ')
[ "$order" = "demo subject: demo teacher: demo account: " ] || fail "demo lines out of order: $order"
read -r _ _ teacher_login teacher_password < <(grep '^demo teacher: ' "$work/out")
read -r _ _ user password < <(grep '^demo account: ' "$work/out")
[ -n "$teacher_password" ] && [ -n "$password" ] || fail "no credentials printed"
read -r _ _ portal_school portal_student portal_password < <(grep '^demo portal: ' "$work/out")
[ -n "$portal_password" ] || fail "no portal login printed"

run() {  # a curl line; fails unless it answers 2xx
  local line=$1 status prefix="curl -s -o $work/body -w %{http_code} "
  status=$(eval "${line/curl /$prefix}") || fail "curl failed: $line"
  [[ "$status" =~ ^2 ]] || { cat "$work/body" >&2; fail "$status for: $line"; }
}

calls=0
while IFS= read -r line; do
  run "$line"
  calls=$((calls + 1))
done < <(grep '^curl ' "$work/out")
[ "$calls" -eq 4 ] || fail "the demo printed $calls calls, not 4"
grep -q '"RETORNO":"10|' <(eval "$(grep '^curl .*/Entrar/' "$work/out") -s") || fail "the login gave no RETORNO"
sheet=$(eval "$(grep '^curl .*/getNotaTurma/' "$work/out") -s")
echo "$sheet" | grep -q '"CODIGO":"101","NRO":"001",[^}]*"VA10":"8.5"' || fail "the posted grade is not in the sheet: $sheet"

read -r _ _ _ student < <(grep '^demo re-enrolment student: ' "$work/out") || true
[[ "$student" =~ ^[0-9]+$ ]] || fail "no re-enrolment student printed"
dashboard=$(curl -s -u "$user:$password" -H 'Content-Type: application/json' -d "{\"Codigo\":\"$student\"}" \
  "http://127.0.0.1:$port/datasnap/rest/TsmMO/Aluno")
echo "$dashboard" | grep -q "\"CODIGO\":\"$student\"" || fail "no dashboard for student $student: $dashboard"
echo "$dashboard" | grep -q '"FINANCEIRO":"\[{' || fail "the demo student has no first instalment: $dashboard"
portal=$(curl -s -u "$user:$password" -H 'Content-Type: application/json' \
  -d '{"Escola":"'"$portal_school"'","Codigo":"'"$portal_student"'","SenhaNet":"'"$portal_password"'"}' \
  "http://127.0.0.1:$port/datasnap/rest/Tnurnet/LoginT")
echo "$portal" | grep -q '"CODIGO":"'"$portal_student"'"' || fail "the demo portal login does not log in: $portal"
previous=$(( $(date +%Y) - 1 ))
statement=$(curl -s -u "$user:$password" -H 'Content-Type: application/json' \
  -d '{"codigo":"'"$portal_student"'","ano":"'"$previous"'"}' \
  "http://127.0.0.1:$port/datasnap/rest/Tnurnet/declaracaoIR")
echo "$statement" | grep -q '"dados":"JVBERi0' || fail "the demo portal student has no statement of $previous: ${statement:0:300}"
echo "$statement" | sed 's/.*"dados":"\([^"]*\)".*/\1/; s/\\\//\//g' | base64 -d > "$work/statement.pdf"
pdftotext "$work/statement.pdf" - | grep -q 'efetuou o pagamento' || fail "the demo statement of $previous lists no payment"

examples=0
while IFS= read -r line; do
  line=${line//USER:PASSWORD/$user:$password}
  line=${line//TEACHER_PASSWORD/$teacher_password}
  line=${line//localhost:8080/127.0.0.1:$port}
  run "$line"
  examples=$((examples + 1))
done < <(sed -n '/<!-- examples: begin -->/,/<!-- examples: end -->/p' "$top/README.md" | grep '^curl ')
[ "$examples" -ge 4 ] || fail "the README has $examples example calls"
# The portal student renewed (a README call): the documents are there, and the receipt, without a
# mail account, is logged as not sent. The document's name is the student and the time, a digit run
# that the log masks as it masks a card number whenever the run passes the card check.
ls "$work/demo/temp/"contrato-${portal_student}[0-9]*.pdf >/dev/null 2>&1 || fail "the renewal made no PDF"
grep -aqE "o recibo de contrato-(${portal_student}[0-9]*|[*]+[0-9]{4}) n" "$work/demo/log.log" ||
  fail "the unsent receipt was not logged"
echo "demo and README: $calls demo calls and $examples README calls answered 2xx"

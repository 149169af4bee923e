#!/usr/bin/env bash
# Lays out the demo module folder under var/demo and serves it in the foreground.
# Usage: scripts/demo.sh TOP PORT   (called by ./run demo after deps and build)
# DEMO_DIR names another folder for the demo (the tests use one of their own).
set -euo pipefail
top="$1"
port="$2"
demo="${DEMO_DIR:-$top/var/demo}"
mkdir -p "$demo/temp" "$demo/templates"
# The school's document templates (files already there are kept).
mkdir -p "$demo/dados/Textos"
cp -n "$top/tests/fixtures/Textos/"*.rtf "$demo/dados/Textos/"

# The module library is copied: its own folder is the module's folder.
cp -f "$top/build/module/libapiT8.so" "$demo/libapiT8.so.new"
mv -f "$demo/libapiT8.so.new" "$demo/libapiT8.so"

# The demo school database, made once from the fixture schema (embedded engine: empty server).
if [ -x "$top/scripts/fixturedb.sh" ] && [ ! -s "$demo/escola.fdb" ]; then
  "$top/scripts/fixturedb.sh" create "$demo/escola.fdb" demo
fi

# The subject open for grade entry, as the values to post to updateNota (a demo database made
# before the seed had a window shows none: remove var/demo/escola.fdb to make it again).
subject=$(ISC_USER=SYSDBA isql-fb -q -ch UTF8 "$demo/escola.fdb" 2>/dev/null <<'SQL' | awk 'NF == 5 { print $1, $2, $3, $4, $5; exit }'
set heading off;
select first 1 cd.id_curso, fc.turma, cd.iddisciplina, cd.disciplina, w.und
  from digitacaonota w
  join cursodisciplina cd on cd.iddisciplina = w.id_disciplina and cd.id_curso = w.id_curso
  join funcionariocurso fc on fc.id_curso = cd.id_curso and fc.ano = cd.ano
 where w.ativo = 'S' and current_timestamp between w.periodoi and w.periodof
 order by w.id;
SQL
) || subject=""
echo "demo subject: ${subject:-none}"

cat > "$demo/apiT8.ini" <<INI
[DADOS]
Server=
Database=$demo/escola.fdb
Path=$demo/dados
Temp=$demo/temp
LocalApiT8=$demo
INI

# The [Crypto] alphabets are made once for this folder and kept, so that the passwords stored
# with them stay readable across restarts.
umask 077
if [ ! -s "$demo/crypto.ini" ]; then
  "$top/build/bin/apit8-demo" crypto-section > "$demo/crypto.ini.new"
  mv -f "$demo/crypto.ini.new" "$demo/crypto.ini"
fi

# A fresh password at every start for the client account (only its hash is written) and for
# the demo teacher (stored as the school database stores passwords).
user=demo
password=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
hash=$(printf '%s\n' "$password" | "$top/build/bin/apit8-host" --hash-password)
{
  printf '[RestClients]\n%s = %s\n\n[Database]\nUser = SYSDBA\nPassword = masterkey\n\n' "$user" "$hash"
  cat "$demo/crypto.ini"
} > "$demo/deploy.ini.new"
mv -f "$demo/deploy.ini.new" "$demo/deploy.ini"

teacher_login=maria.silva@escola.example
teacher_password=$(head -c 64 /dev/urandom | base64 | tr -dc 'A-Z0-9' | head -c 8)
stored=$("$top/build/bin/apit8-demo" stored-password "$demo" "$teacher_password")
# The portal student's web password (five characters, as the school database keeps it).
portal_school=1
portal_student=101
portal_password=$(head -c 64 /dev/urandom | base64 | tr -dc 'A-Z0-9' | head -c 5)
ISC_USER=SYSDBA isql-fb -q -ch UTF8 "$demo/escola.fdb" >/dev/null <<SQL
update usuario set senha = '$stored' where codigo = 10;
update aluno set senhanet = '$portal_password' where codigo = $portal_student;
commit;
SQL

echo "demo teacher: $teacher_login $teacher_password"
echo "demo account: $user $password"

# The re-enrolment student: a year row of the re-enrolment year (conf 12) with an instalment.
student=$(ISC_USER=SYSDBA isql-fb -q -ch UTF8 "$demo/escola.fdb" 2>/dev/null <<'SQL' | awk 'NF == 1 { print $1; exit }'
set heading off;
select first 1 l.codigo from alunoletivo l join conf c on c.id = 12 and l.ano = c.chave
 where exists (select 1 from financeiro f where f.codigo = l.codigo and f.ano = l.ano)
 order by l.codigo;
SQL
) || true  # awk leaves at the first row, so isql may end on a broken pipe: keep what was read
echo "demo re-enrolment student: ${student:-none}"
echo "demo portal: $portal_school $portal_student $portal_password"
# Ready to paste: the teacher's login, classes and grade sheet, and one grade posted.
base="http://127.0.0.1:$port/datasnap/rest/TsmProfessor"
year=$(date +%Y)
grade='[{"CODIGO":"101","FORMULAMEDIA":"1","DISCIPLINA":"POR","IDCURSO":"1","USUARIO":"10","TPCLIENTE":"1","CAMPO":"VA10","VALOR":"8.5","FORMATO":"##0.0","TPCAMPO":"D","NC":"N","ANO":"'"$year"'"}]'
echo "curl -u $user:$password $base/Entrar/1/$teacher_login/$teacher_password/N"
echo "curl -u $user:$password $base/getTurmas/10"
echo "curl -u $user:$password $base/getNotaTurma/1/A/POR/10/1"
echo "curl -u $user:$password -H 'Content-Type: application/json' -d '$grade' $base/Nota"
echo "serving $demo on http://127.0.0.1:$port/ (Ctrl-C stops)"
exec "$top/build/bin/apit8-host" --module "$demo/libapiT8.so" --bind 127.0.0.1 --port "$port"

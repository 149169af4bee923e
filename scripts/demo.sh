#!/usr/bin/env bash
# Lays out the demo module folder under var/demo and serves it in the foreground.
# Usage: scripts/demo.sh TOP PORT   (called by ./run demo after deps and build)
set -euo pipefail
top="$1"
port="$2"
demo="$top/var/demo"
mkdir -p "$demo/temp" "$demo/templates"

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

# A fresh password at every start; only its hash is written.
user=demo
password=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
hash=$(printf '%s\n' "$password" | "$top/build/bin/apit8-host" --hash-password)
umask 077
cat > "$demo/deploy.ini.new" <<INI
[RestClients]
$user = $hash

[Database]
User = SYSDBA
Password = masterkey
INI
mv -f "$demo/deploy.ini.new" "$demo/deploy.ini"

echo "demo account: $user $password"
echo "serving $demo on http://127.0.0.1:$port/ (Ctrl-C stops)"
exec "$top/build/bin/apit8-host" --module "$demo/libapiT8.so" --bind 127.0.0.1 --port "$port"

#!/usr/bin/env bash
# scripts/deployment.sql as an operator runs it: twice on a school's database that has none of its
# objects, on one that has some of them (a unique index of its own on inddesconto.itoken), and
# once more on the fixture (scripts/fixturedb.sh, which the demo and the README's example calls
# run on, has run it already); each time every object is there once, and nothing else changed.
# Usage: tests/demo/deployment.sh TOP
set -euo pipefail
top=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/apit8-deployment-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
export ISC_USER=SYSDBA

sql() { isql-fb -q -b -ch UTF8 "$@"; }
bare() {  # a school's database without the deployment's objects
  { printf "create database '%s' user 'SYSDBA' page_size 8192 default character set WIN1252;\n" "$1"
    cat "$top/tests/fixtures/school.sql"; echo "commit;"; } > "$work/create.sql"
  sql -i "$work/create.sql" >/dev/null
}
apply() { sql -i "$top/scripts/deployment.sql" "$1" || fail "deployment.sql failed on $1"; }
# The deployment's objects as the catalogue holds them: tables with their columns, and indexes
# with their table, uniqueness and columns.
objects() {
  sql "$1" <<'SQL'
set heading off;
select trim(r.rdb$relation_name) || '.' || trim(f.rdb$field_name) || ' ' || coalesce(f.rdb$null_flag, 0)
  from rdb$relations r join rdb$relation_fields f on f.rdb$relation_name = r.rdb$relation_name
 where r.rdb$relation_name starting 'APIT8_' or r.rdb$relation_name = 'INDTOKEN'
 order by 1;
select trim(i.rdb$index_name) || ' ' || trim(i.rdb$relation_name) || ' ' || coalesce(i.rdb$unique_flag, 0) || ' ' ||
       (select list(trim(s.rdb$field_name)) from rdb$index_segments s where s.rdb$index_name = i.rdb$index_name)
  from rdb$indices i
 where (i.rdb$relation_name starting 'APIT8_' or i.rdb$relation_name in ('INDTOKEN', 'INDDESCONTO', 'ALUNO', 'ALUNOOCORRENCIA'))
   and i.rdb$index_name not starting 'RDB$'
 order by 1;
SQL
}

bare "$work/none.fdb"
before=$(objects "$work/none.fdb")
echo "$before" | grep -q 'APIT8_' && fail "the school's own schema has objects of the deployment: $before"
apply "$work/none.fdb"
once=$(objects "$work/none.fdb")
apply "$work/none.fdb"
twice=$(objects "$work/none.fdb")
[ "$once" = "$twice" ] || { diff <(echo "$once") <(echo "$twice") >&2; fail "a second run changed the objects"; }
for expected in 'APIT8_TOKENACEITE.TENTATIVAS 1' 'APIT8_TOKENLIMITE.ERROS 1' 'APIT8_RESERVA.DONO 1' \
                'APIT8_LOGINLIMITE.VEZES 1' 'INDTOKEN.NOME 0' \
                'PK_APIT8_RESERVA APIT8_RESERVA 1 CHAVE' 'PK_INDTOKEN INDTOKEN 1 ITOKEN' \
                'UQ_INDDESCONTO_ITOKEN INDDESCONTO 1 ITOKEN' 'IX_APIT8_LOGINLIMITE_INICIO APIT8_LOGINLIMITE 0 INICIO' \
                'IX_APIT8_ALUNO_DTCADASTRO ALUNO 0 DTCADASTRO' 'IX_APIT8_OCORRENCIA_DTCADASTRO ALUNOOCORRENCIA 0 DTCADASTRO'; do
  grep -qxF "$expected" <<<"$(echo "$once" | sed 's/^ *//; s/ *$//')" || fail "missing after the script: $expected"$'\n'"$once"
done

# Some of them there already: a claim table and a unique index of the school's own on the token.
bare "$work/some.fdb"
sql "$work/some.fdb" <<'SQL'
create table apit8_reserva (chave VARCHAR(100) not null, dono VARCHAR(128) not null, criada TIMESTAMP not null,
  constraint pk_apit8_reserva primary key (chave));
create unique index ux_escola_itoken on inddesconto (itoken);
commit;
SQL
apply "$work/some.fdb"
some=$(objects "$work/some.fdb")
grep -q 'UQ_INDDESCONTO_ITOKEN' <<<"$some" && fail "a second unique key on inddesconto.itoken: $some"
grep -q 'UX_ESCOLA_ITOKEN INDDESCONTO 1 ITOKEN' <<<"$some" || fail "the school's own index is gone: $some"
[ "$(grep -c 'APIT8_' <<<"$some")" -eq "$(grep -c 'APIT8_' <<<"$once")" ] || fail "objects missing: $some"

# The fixture: made with the script already; once more changes nothing.
"$top/scripts/fixturedb.sh" create "$work/fixture.fdb" test 2>/dev/null
fixture=$(objects "$work/fixture.fdb")
[ "$fixture" = "$once" ] || { diff <(echo "$once") <(echo "$fixture") >&2; fail "the fixture's objects are not the script's"; }
apply "$work/fixture.fdb"
[ "$(objects "$work/fixture.fdb")" = "$fixture" ] || fail "a run on the fixture changed its objects"
echo "deployment.sql: made, made again, and run on the fixture"

#!/usr/bin/env bash
# Creates a fresh school database file (Firebird, WIN1252) from tests/fixtures, through the
# embedded engine:
#   scripts/fixturedb.sh create <file> [test|demo|empty]    fails when the file exists
#   scripts/fixturedb.sh recreate <file> [test|demo|empty]  replaces the file
# The schema is the school's own (tests/fixtures/school.sql) with what a deployment adds to it
# (scripts/deployment.sql). "test" (default) holds the rows every database needs; "demo" adds a school year with a course,
# a class, a teacher and a few students; "empty" has the schema only.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fixtures="$top/tests/fixtures"

usage() { echo "usage: $0 create|recreate <file> [test|demo|empty]" >&2; exit 2; }
[ $# -ge 2 ] || usage
action=$1 file=$2 seed=${3:-test}
case "$action" in create|recreate) ;; *) usage ;; esac
case "$seed" in test|demo|empty) ;; *) usage ;; esac

file=$(realpath -m -- "$file")
if [ -e "$file" ]; then
  [ "$action" = recreate ] || { echo "fixturedb: $file exists (use recreate to replace it)" >&2; exit 1; }
  rm -f -- "$file"
fi
mkdir -p -- "$(dirname -- "$file")"

year=$(date +%Y)
next=$((year + 1))
previous=$((year - 1))
script=$(mktemp)
trap 'rm -f "$script"' EXIT
{
  printf "create database '%s' user 'SYSDBA' page_size 8192 default character set WIN1252;\n" "${file//\'/\'\'}"
  cat "$fixtures/school.sql"
  echo "commit;"
  # What a deployment adds to a school's database, as an operator adds it.
  cat "$top/scripts/deployment.sql"
  if [ "$seed" != empty ]; then
    sed -e "s/@ANOREMATRICULA@/$next/g" -e "s/@ANO@/$year/g" "$fixtures/seed-base.sql"
    sed -e "s/@ANOREMATRICULA@/$next/g" -e "s/@ANO@/$year/g" -e "s/@ANOANTERIOR@/$previous/g" "$fixtures/seed-$seed.sql"
    echo "commit;"
  fi
} > "$script"

# The embedded engine needs no server and no password; SYSDBA owns the new file.
if ! out=$(ISC_USER=SYSDBA isql-fb -q -b -ch UTF8 -i "$script" 2>&1); then
  echo "fixturedb: creating $file failed:" >&2
  echo "$out" >&2
  rm -f -- "$file"
  exit 1
fi
[ -z "$out" ] || echo "$out"
echo "fixturedb: created $file ($seed)" >&2

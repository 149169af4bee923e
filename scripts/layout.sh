#!/usr/bin/env bash
# The layout of src/ against the project's .clang-format: names each file whose layout differs and
# exits 1 when any does. Run by ./run test before it builds, and by ./run lint.
set -uo pipefail
top=${1:-.}
cd "$top"
if ! command -v clang-format >/dev/null; then
  echo "layout: clang-format is not installed (./run deps installs it)" >&2
  exit 2
fi
mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.h' 2>/dev/null)
if [ ${#sources[@]} -eq 0 ]; then
  mapfile -t sources < <(find src \( -name '*.cpp' -o -name '*.h' \) | sort)
fi
# One clang-format for every file (a few seconds): it names each place that differs as
# "FILE:LINE:COLUMN: error: code should be clang-formatted".
report=$(printf '%s\0' "${sources[@]}" | xargs -0 clang-format --dry-run --Werror 2>&1)
mapfile -t differ < <(printf '%s\n' "$report" | grep -E '^[^ ]+:[0-9]+:[0-9]+: error: ' | cut -d: -f1 | sort -u)
if [ ${#differ[@]} -eq 0 ] && printf '%s\n' "$report" | grep -q 'error'; then
  printf '%s\n' "$report" | head -20
  echo "layout: clang-format failed" >&2
  exit 2
fi
for f in "${differ[@]}"; do
  where=$(printf '%s\n' "$report" | grep -E "^$f:[0-9]+:" | head -1 | cut -d: -f2)
  echo "layout differs from .clang-format: $f (near line $where; clang-format -i $f)"
done
echo "layout: ${#sources[@]} files of src/, ${#differ[@]} differ"
[ ${#differ[@]} -eq 0 ]

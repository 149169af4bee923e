#!/usr/bin/env bash
# ./run lint: clang-format (reports files whose layout differs) and clang-tidy over src/, on the
# compile commands of build/. Prints what it finds; exits non-zero when either finds something.
set -uo pipefail
top=$1
cd "$top"
status=0
bash scripts/layout.sh "$top" || status=1
mapfile -t units < <(git ls-files 'src/*.cpp')
echo "clang-tidy: ${#units[@]} units"
printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p build --quiet > build/clang-tidy.log 2>&1 || status=1
warnings=$(grep -c 'warning:' build/clang-tidy.log || true)
grep 'warning:' build/clang-tidy.log | sort | uniq | head -50
echo "clang-tidy: $warnings warnings (build/clang-tidy.log)"
exit $status

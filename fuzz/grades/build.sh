#!/usr/bin/env bash
# Builds the formula fuzzer with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: fuzz/grades/build.sh [output folder]   (default: build/fuzz-grades under the repository)
# Needs the Debian packages clang and libclang-rt-14-dev.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
out=${1:-$top/build/fuzz-grades}
mkdir -p "$out"
cxx=${CXX_FUZZ:-clang++}
"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/src" \
  "$top/src/grades/OObjects.cpp" "$top/src/grades/ParseClass.cpp" "$top/src/grades/ParseExpr.cpp" \
  "$here/FormulaFuzzer.cpp" -o "$out/grades_formula_fuzzer"
echo "$out/grades_formula_fuzzer"

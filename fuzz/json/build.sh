#!/usr/bin/env bash
# Builds the request body fuzzer with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: fuzz/json/build.sh [output folder]   (default: build/fuzz-json under the repository)
# Needs the Debian packages clang, libclang-rt-14-dev and nlohmann-json3-dev.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
out=${1:-$top/build/fuzz-json}
mkdir -p "$out"
cxx=${CXX_FUZZ:-clang++}
"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/src" "$top/src/platform/json/Json.cpp" "$here/BodyFuzzer.cpp" -o "$out/json_body_fuzzer"
echo "$out/json_body_fuzzer"

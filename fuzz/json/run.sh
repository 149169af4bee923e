#!/usr/bin/env bash
# Builds the request body fuzzer and runs it for a bounded time from the seed corpus.
# Usage: fuzz/json/run.sh [seconds]   (default 10; FUZZ_OUT overrides the output folder).
# Fails when the fuzzer finds a crash, a leak, a disagreement of the writers and the reader or an
# input slower than 10 s; the offending input is left in the output folder.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
seconds=${1:-10}
out=${FUZZ_OUT:-$top/build/fuzz-json}
fuzzer=$("$here/build.sh" "$out" | tail -n 1)
work=$out/corpus
mkdir -p "$work"
cd "$out"
# New inputs go to the work corpus, so the seed corpus in the repository stays as it is.
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 "$work" "$here/corpus"

#!/usr/bin/env bash
# Keeps the benchmark programs building and running: every microbenchmark
# once on a small input, and the large-archive generator on a small size,
# read back by `brimvault test`. Nothing here looks at a time; it fails when
# a program crashes or a benchmark finds wrong output.
#
# Usage: bench/smoke.sh [BUILD-DIR]   (a native build that already holds
# brimvault and bench/; without it, builds into build/bench-smoke)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-}
if [ -z "$build" ]; then
  build=$root/build/bench-smoke
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRIMVAULT_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target brimvault bv_bench bv_bench_genarchive >/dev/null
fi
build=$(cd "$build" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Google Benchmark reports a failed check ("SkipWithError") and still exits 0.
"$build/bench/bv_bench" --smoke >"$tmp/micro.txt" 2>&1 || {
  cat "$tmp/micro.txt"
  echo "bench smoke: bv_bench failed" >&2
  exit 1
}
if grep -q 'ERROR OCCURRED' "$tmp/micro.txt"; then
  cat "$tmp/micro.txt"
  echo "bench smoke: a benchmark found wrong output" >&2
  exit 1
fi

# sed, not head: head stops reading early, sort then dies of SIGPIPE and
# pipefail fails the run.
find /usr/bin -maxdepth 1 -type f -size +64k | sort | sed -n '1,40p' >"$tmp/list"
for method in deflate lzrw1kh; do
  "$build/bench/bv_bench_genarchive" "$tmp/$method.arc" 3000000 "$method" "$tmp/list"
  "$build/brimvault" test -q "$tmp/$method.arc" >"$tmp/test.txt"
  grep -q '3000000 bytes: no errors' "$tmp/test.txt" || {
    cat "$tmp/test.txt"
    echo "bench smoke: generated $method archive does not test clean" >&2
    exit 1
  }
done
echo "bench smoke: ok"

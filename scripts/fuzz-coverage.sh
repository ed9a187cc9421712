#!/usr/bin/env bash
# Line and branch coverage of the engine by the fuzz corpora: which parts of
# the decoders the fuzzers have reached, and which they never did.
#
# Builds the replay programs with clang's source-based coverage (a build of
# its own, build/fuzz-cov), replays every target over its committed corpus,
# its saved regressions and, when present, the corpus a long campaign grew
# (build/fuzz/long/<target>/corpus), and prints llvm-cov's report for the
# code under test. The annotated sources go to build/fuzz-cov/html/.
#
# Needs clang and llvm (llvm-profdata, llvm-cov). Environment: FUZZ_TARGETS
# (default every one in fuzz/targets.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/fuzz-targets.sh
root=$(pwd)

targets=$(fuzz_selected_targets)
build=$root/build/fuzz-cov
flags="-fprofile-instr-generate -fcoverage-mapping"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRIMVAULT_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
replays=()
for t in $targets; do replays+=("replay_$t"); done
cmake --build "$build" -j"$(nproc)" --target "${replays[@]}" >/dev/null

rm -rf "$build/profiles"
mkdir -p "$build/profiles"
objects=()
for t in $targets; do
  inputs=()
  for d in "fuzz/corpus/$t" "fuzz/regressions/$t" "build/fuzz/long/$t/corpus"; do
    [ -d "$d" ] && inputs+=("$d")
  done
  n=$(find "${inputs[@]}" -type f | wc -l)
  echo "== replay_$t over $n inputs"
  LLVM_PROFILE_FILE="$build/profiles/$t.profraw" "$build/fuzz/replay_$t" "${inputs[@]}" >/dev/null
  objects+=(-object "$build/fuzz/replay_$t")
done
llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build/profiles/all.profdata"

# The code under test; the harnesses and the writer that feeds them are not.
sources=("$root/backup" "$root/lzrw1kh/lzrw1kh.cpp" "$root/platform/classes.cpp"
  "$root/platform/sysutils.cpp" "$root/platform/files_posix.cpp")
llvm-cov report "${objects[@]:1}" -instr-profile="$build/profiles/all.profdata" "${sources[@]}"
llvm-cov show "${objects[@]:1}" -instr-profile="$build/profiles/all.profdata" \
  -format=html -output-dir="$build/html" "${sources[@]}" >/dev/null
echo "annotated sources: $build/html/index.html"

#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset: clang, ASan, UBSan) and
# runs each one for a bounded time over its committed corpus, its saved
# regression inputs and its dictionary. Any finding (a crash, a sanitizer
# report, an oracle failure, a slow input or a leak) fails the run; the input
# that caused it is left under build/fuzz/ci/artifacts/<target>/ and printed.
#
# Environment: FUZZ_SECONDS per target (default 60), FUZZ_TARGETS (default
# every one in fuzz/targets.txt), FUZZ_BUILD_DIR (default build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/fuzz-targets.sh

seconds=${FUZZ_SECONDS:-60}
targets=$(fuzz_selected_targets)
build=${FUZZ_BUILD_DIR:-build/fuzz}
work=$build/ci

cmake --preset fuzz -B "$build" -DBRIMVAULT_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

failed=0
for t in $targets; do
  mkdir -p "$work/corpus/$t" "$work/artifacts/$t"
  rm -f "$work/artifacts/$t"/*
  dirs=("$work/corpus/$t" "fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  log="$work/$t.log"
  echo "== fuzz_$t for ${seconds}s"
  rc=0
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(fuzz_max_len "$t")" -dict="fuzz/$t.dict" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$t/" "${dirs[@]}" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  echo "   executions ${execs:-?}, ${cov:-no coverage line}"
  if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$work/artifacts/$t")" ]; then
    failed=1
    echo "   FINDING (exit $rc):"
    grep -E 'ERROR|ORACLE|SUMMARY|runtime error' "$log" | sed -n 's/^/   /; 1,20p' || true
    ls -l "$work/artifacts/$t" | sed 's/^/   /'
    echo "   reproduce: $build/fuzz/fuzz_$t <artifact>; save it under fuzz/regressions/$t/"
  fi
done
exit "$failed"

#!/usr/bin/env bash
# Long fuzzing campaigns: each target in turn for FUZZ_HOURS (default 1) with
# FUZZ_JOBS parallel libFuzzer workers (default: the number of CPUs). The
# growing corpus is kept in build/fuzz/long/<target>/corpus, so a later
# campaign resumes where this one stopped. At the end it reports, per
# target, the executions, the coverage (libFuzzer's cov and ft) and the
# findings, and exits non-zero when there is any.
#
# A finding's input is in build/fuzz/long/<target>/artifacts/; save it under
# fuzz/regressions/<target>/ so that ctest replays it from then on. To fold
# the new coverage back into the committed seeds:
#   build/fuzz/fuzz/fuzz_<t> -merge=1 fuzz/corpus/<t> build/fuzz/long/<t>/corpus
#
# Environment: FUZZ_HOURS, FUZZ_SECONDS (overrides hours), FUZZ_JOBS,
# FUZZ_TARGETS (default every one in fuzz/targets.txt), FUZZ_BUILD_DIR
# (default build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/fuzz-targets.sh
root=$(pwd)

hours=${FUZZ_HOURS:-1}
seconds=${FUZZ_SECONDS:-$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }')}
jobs=${FUZZ_JOBS:-$(nproc)}
targets=$(fuzz_selected_targets)
build=${FUZZ_BUILD_DIR:-build/fuzz}

cmake --preset fuzz -B "$build" -DBRIMVAULT_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

report=()
failed=0
for t in $targets; do
  dir="$root/$build/long/$t"
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/logs"
  rm -f "$dir/logs"/*
  dirs=("$dir/corpus" "$root/fuzz/corpus/$t")
  [ -d "$root/fuzz/regressions/$t" ] && dirs+=("$root/fuzz/regressions/$t")
  echo "== fuzz_$t: ${seconds}s with $jobs jobs, started $(date '+%F %T')"
  # With -jobs, libFuzzer writes one log per worker into the current folder.
  (cd "$dir/logs" && "$root/$build/fuzz/fuzz_$t" -jobs="$jobs" -workers="$jobs" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(fuzz_max_len "$t")" \
    -dict="$root/fuzz/$t.dict" -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
    "${dirs[@]}" >"$dir/logs/main.log" 2>&1) || true
  execs=$(cat "$dir"/logs/fuzz-*.log 2>/dev/null |
    sed -n 's/^stat::number_of_executed_units: *//p' | awk '{ s += $1 } END { print s + 0 }')
  cov=$(cat "$dir"/logs/fuzz-*.log 2>/dev/null | grep -oE 'cov: [0-9]+ ft: [0-9]+' |
    sort -t' ' -k2,2n -k4,4n | tail -1 || true)
  corpus=$(find "$dir/corpus" -type f | wc -l)
  findings=$(find "$dir/artifacts" -type f | wc -l)
  [ "$findings" -eq 0 ] || failed=1
  report+=("$(printf '%-10s %12s execs  %-22s corpus %6s  findings %s' \
    "$t" "$execs" "${cov:-cov: ?}" "$corpus" "$findings")")
done

echo
echo "== campaign report (${seconds}s per target, $jobs jobs)"
printf '%s\n' "${report[@]}"
if [ "$failed" -ne 0 ]; then
  echo "findings:"
  find "$root/$build/long" -path '*/artifacts/*' -type f | sed 's/^/  /'
fi
exit "$failed"

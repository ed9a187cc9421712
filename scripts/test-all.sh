#!/usr/bin/env bash
# Builds everything and runs every test: natively, under ASan/UBSan, and the
# Windows builds (both MinGW presets).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

for preset in mingw-i686 mingw-x86_64; do
  cmake --preset "$preset" -DBRIMVAULT_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
done
for preset in release asan; do
  cmake --preset "$preset" -DBRIMVAULT_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs"
done
echo "all tests passed"

#!/usr/bin/env bash
# The main job: builds everything, packs the sample application into an
# archive and restores it with the engine into out/sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"
mkdir -p out
rm -rf out/sample out/sample.arc
./build/release/bv_restore_sample pack out/sample.arc README.md CMakeLists.txt
./build/release/bv_restore_sample restore out/sample.arc out/sample
ls -l out/sample/sample

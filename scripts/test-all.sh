#!/usr/bin/env bash
# Builds everything and runs every test: the Windows builds (both MinGW
# presets) and their stub checks, the native tests with the installer driven
# end to end under Wine, the 32-bit installer end to end in an emulated i386
# machine, the same tests under ASan/UBSan, a smoke run of the
# benchmarks, the threaded tests under ThreadSanitizer, and every fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

for preset in mingw-i686 mingw-x86_64; do
  cmake --preset "$preset" -DBRIMVAULT_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
done
# The release tree also runs the installer end to end under Wine, with the
# 64-bit Windows build (32-bit programs cannot run on these machines). It
# bundles the stubs just built rather than building them again.
cmake --preset release -DBRIMVAULT_WERROR=ON -DBRIMVAULT_WIN64_BUILD_DIR="$PWD/build/mingw-x86_64" \
  -DBRIMVAULT_WIN32_BUILD_DIR="$PWD/build/mingw-i686" \
  -DBRIMVAULT_STUB_X86="$PWD/build/mingw-i686/app/brimvault_stub.exe" \
  -DBRIMVAULT_STUB_X64="$PWD/build/mingw-x86_64/app/brimvault_stub.exe" >/dev/null
cmake --build --preset release -j"$jobs"
ctest --preset release -j"$jobs" -LE i686
# The 32-bit installer itself, in an emulated i386 machine: its image is made
# once per machine (debootstrap, as root; some 12 minutes) and kept outside
# the clone, in /var/cache/brimvault/i686-vm, for every later clone to reuse;
# the run keeps one core busy for some two minutes, so it runs alone.
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO bash scripts/run-i686.sh --setup-only
ctest --preset release -L i686
# What a user installs: cmake --install, a program built against it, the .deb
# packages unpacked into a temporary root and their tool's one-step installer.
bash scripts/package-check.sh build/release
# Benchmarks are not tests: they only have to build and run once, small.
bash bench/smoke.sh build/release
bash scripts/check-stub.sh build/mingw-i686/app/brimvault_stub.exe build/mingw-x86_64/app/brimvault_stub.exe

cmake --preset asan -DBRIMVAULT_WERROR=ON >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs" -LE e2e
# The threaded code under ThreadSanitizer: reading ahead against reading
# alone, and the writer's threads (a few minutes; only these tests are built).
cmake --preset tsan -DBRIMVAULT_WERROR=ON >/dev/null
cmake --build --preset tsan -j"$jobs" --target read_ahead_test writer_test
ctest --preset tsan -j"$jobs" -R '^(All/ReadAheadCase|ReadAhead|Threads|Levels)\.'
# Every fuzz target for a bounded time (FUZZ_SECONDS, 60 by default).
bash scripts/fuzz-ci.sh
echo "all tests passed"

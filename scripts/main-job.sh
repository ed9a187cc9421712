#!/usr/bin/env bash
# The main job: builds everything (native tools and both Windows builds),
# packs samples/ into installers and runs one under Wine with the robot
# answering like a user. Leaves in out/:
#   quillmark-setup.exe          the release installer (32-bit stub)
#   quillmark-setup-x86_64.exe   the same for 64-bit Windows (the one run here)
#   Quillmark/                   the folder the installer extracted
#   Quillmark.lnk, shortcut.txt  the desktop shortcut it made, and its fields
#   window.png, prompt.png, done.png   what the user saw
# With a display (DISPLAY set, BV_VISIBLE not 0) the installer runs once more
# on that display, so you can watch the robot click through it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs"
for p in mingw-i686 mingw-x86_64; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j"$jobs"
done

bv=build/release/brimvault
mkdir -p out
rm -rf out/Quillmark out/*.png out/*.lnk

# The release installer: the 32-bit stub carrying the sample application
# (its readme, icon and the 32-bit build of its program).
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/quillmark"
cp samples/readme.txt samples/quillmark.ico build/mingw-i686/app/quillmark.exe "$stage/quillmark/"
(cd "$stage" && "$OLDPWD/$bv" pack -q quillmark.arc quillmark)
"$bv" list "$stage/quillmark.arc"
"$bv" make-installer --stub build/mingw-i686/app/brimvault_stub.exe --archive "$stage/quillmark.arc" \
  --name Quillmark --version "1.1 Beta" --exe quillmark.exe out/quillmark-setup.exe
"$bv" test out/quillmark-setup.exe

# 32-bit programs cannot run here: run the 64-bit build of the same installer
# under Wine, with the robot clicking through it like a user.
export BV_WIN64_DIR=$PWD/build/mingw-x86_64 BV_PACK=$PWD/build/release/app/tools/bv_pack \
  BV_BRIMVAULT=$PWD/$bv BV_SAMPLES_DIR=$PWD/samples
bash tests/e2e/screenshot.sh out
if [[ -n ${DISPLAY:-} && ${BV_VISIBLE:-1} != 0 ]]; then
  bash tests/e2e/screenshot.sh --visible "$(mktemp -d)" || echo "visible run failed (see above)" >&2
fi
ls -l out out/Quillmark
cat out/shortcut.txt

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

tools=build/release/app/tools
mkdir -p out
rm -rf out/Quillmark out/*.png out/*.lnk

# The release installer: the 32-bit stub and the 32-bit sample program.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp samples/readme.txt samples/quillmark.ico build/mingw-i686/app/quillmark.exe "$stage/"
"$tools/bv_pack" out/quillmark.bva --dir "$stage" 'C:\quillmark\'
"$tools/bv_make_installer" --stub build/mingw-i686/app/brimvault_stub.exe --archive out/quillmark.bva \
  --name Quillmark --version "1.1 Beta" --exe quillmark.exe -o out/quillmark-setup.exe
rm -f out/quillmark.bva

# 32-bit programs cannot run here: run the 64-bit build of the same installer.
export BV_WIN64_DIR=$PWD/build/mingw-x86_64 BV_PACK=$PWD/$tools/bv_pack \
  BV_MAKE_INSTALLER=$PWD/$tools/bv_make_installer BV_SAMPLES_DIR=$PWD/samples
bash tests/e2e/screenshot.sh out
if [[ -n ${DISPLAY:-} && ${BV_VISIBLE:-1} != 0 ]]; then
  bash tests/e2e/screenshot.sh --visible "$(mktemp -d)" || echo "visible run failed (see above)" >&2
fi
ls -l out out/Quillmark
cat out/shortcut.txt

#!/usr/bin/env bash
# Packs samples/ into an installer, runs it under Wine with the robot
# answering, and keeps what a user would see: pictures of the window, the
# folder prompt and the completion message (window.png, prompt.png,
# done.png), the extracted folder (Quillmark/), the desktop shortcut
# (Quillmark.lnk, its fields in shortcut.txt) and the installer itself.
#
#   screenshot.sh OUTDIR            in a private Xvfb display, with pictures
#   screenshot.sh --visible OUTDIR  on the current display, without pictures
#
# Environment as for run_e2e.sh: BV_WIN64_DIR, BV_PACK, BV_BRIMVAULT,
# BV_SAMPLES_DIR, optionally WINE; BV_LOGPIXELS sets the screen's DPI
# (default 96; 144 is Windows' 150 %), BV_SHOT_NAME the installer's name
# (default Quillmark; up to 50 bytes, the field's maximum).
#
#   BV_LOGPIXELS=144 screenshot.sh OUTDIR
set -euo pipefail

visible=""
if [[ ${1:-} == --visible ]]; then
  visible=1
  shift
fi
out=${1:?usage: screenshot.sh [--visible] OUTDIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [[ -z $visible && -z ${BV_E2E_IN_XVFB:-} ]]; then
  exec bash "$(dirname "$0")/fixed-layout.sh" \
    bash "$(dirname "$0")/in-xvfb.sh" env BV_E2E_IN_XVFB=1 bash "$0" "$@"
fi

: "${BV_WIN64_DIR:?}" "${BV_PACK:?}" "${BV_BRIMVAULT:?}" "${BV_SAMPLES_DIR:?}"
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-$(dirname "$WINE")/wineserver}

T=$(mktemp -d /tmp/bv-shot.XXXXXX)
export HOME=$T/home WINEPREFIX=$T/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
# shellcheck source=tests/e2e/fixture.sh
source "$(dirname "$0")/fixture.sh"
cleanup() {
  wine_end
  rm -rf "$T"
}
trap cleanup EXIT
fail() {
  echo "FAIL [screenshot]: $*" >&2
  [[ -f $T/robot.log ]] && cat "$T/robot.log" >&2
  exit 1
}

C=$WINEPREFIX/drive_c
name=${BV_SHOT_NAME:-Quillmark}
mkdir -p "$HOME" "$T/app"
wine_boot || fail "wineboot failed"
if [[ -n ${BV_LOGPIXELS:-} ]]; then
  wine_reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$BV_LOGPIXELS" /f ||
    fail "reg add LogPixels"
  timeout 60 "$WINESERVER" -w || true
fi
# As on Windows, ".txt" opens in the text editor (a fresh prefix lacks it).
wine_reg add 'HKCR\.txt' /ve /d txtfile /f || fail "reg add .txt"
mkdir -p "$C/inst" "$C/work"
cp "$BV_WIN64_DIR/app/robot/bv_e2e_robot.exe" "$C/work/robot.exe"

cp "$BV_SAMPLES_DIR/readme.txt" "$BV_SAMPLES_DIR/quillmark.ico" "$BV_WIN64_DIR/app/quillmark.exe" "$T/app/"
"$BV_PACK" "$T/app.bva" --dir "$T/app" 'C:\quillmark\' || fail "packing failed"
"$BV_BRIMVAULT" make-installer --stub "$BV_WIN64_DIR/app/brimvault_stub.exe" --archive "$T/app.bva" \
  --name "$name" --version "1.1 Beta" --exe quillmark.exe "$C/inst/quillmark-setup.exe" ||
  fail "make-installer failed"
cp "$C/inst/quillmark-setup.exe" "$out/quillmark-setup-x86_64.exe"

completion="$name extraction was completed. You can click on the $name icon on the desktop to execute it"
steps=("main=$name v1.1 Beta" "default=C:\\Orlenta\\$name" 'signal=C:\work\s1' 'await=C:\work\t1' click see-prompt
  'signal=C:\work\s2' 'await=C:\work\t2' cancel see-box 'signal=C:\work\s3' 'await=C:\work\t3'
  "box=$completion" readme exit=0 'signal=C:\work\done')
(
  cd "$C/work"
  if [[ -n $visible ]]; then
    timeout 300 "$WINE" robot.exe run 'C:\inst\quillmark-setup.exe' "${steps[@]}"
  else
    # A Wine desktop window gives the installer a frame and caption to show.
    timeout 300 "$WINE" explorer /desktop=shot,800x600 robot.exe run 'C:\inst\quillmark-setup.exe' "${steps[@]}"
  fi
) >"$T/robot.log" 2>&1 &

wait_file() {
  for _ in $(seq 1 1200); do
    [[ -e $1 ]] && return 0
    sleep 0.1
  done
  fail "timed out waiting for $(basename "$1")"
}
names=(window prompt done)
for k in 1 2 3; do
  wait_file "$C/work/s$k"
  # Let the window finish painting before the picture.
  sleep 1
  if [[ -z $visible ]]; then
    import -window root -crop 800x600+0+0 +repage "$out/${names[$((k - 1))]}.png" || fail "import failed"
  fi
  touch "$C/work/t$k"
done
wait_file "$C/work/done"
wait || true

rm -rf "$out/$name"
cp -a "$C/Orlenta/$name" "$out/$name"
# The desktop as Windows names it (Wine links it to HOME): the shortcut is
# looked for where the installer put it, and where it is not, what is
# there is said.
desktop=$C/users/$(whoami)/Desktop
if [[ ! -f $desktop/$name.lnk ]]; then
  ls -la "$desktop" "$HOME" >&2 || true
  fail "no shortcut $desktop/$name.lnk"
fi
cp "$desktop/$name.lnk" "$out/$name.lnk"
(cd "$C/work" && "$WINE" robot.exe lnk "C:\\users\\$(whoami)\\Desktop\\$name.lnk") | tr -d '\r' >"$out/shortcut.txt"
echo "screenshots, extracted folder and shortcut in $out"

#!/usr/bin/env bash
# End-to-end test of the installer under Wine: one scenario per call.
#
#   run_e2e.sh SCENARIO
#
# Needs, in the environment: BV_WIN64_DIR (a built mingw-x86_64 tree: the
# stub, the sample program and the robot), BV_PACK and BV_BRIMVAULT (the
# native tools), BV_SAMPLES_DIR (samples/). Optional: WINE (default
# /usr/lib/wine/wine64), BV_E2E_KEEP=1 to keep the scenario's folder,
# BV_E2E_SHOTS=DIR to keep there the pictures some scenarios take.
#
# Each scenario gets a fresh Wine prefix and HOME under one temporary folder
# (the Wine desktop folder is HOME, so the shortcut lands there), builds its
# installer into C:\inst, lets the robot drive it like a user inside Xvfb,
# then checks the files, the shortcut, and that nothing appeared anywhere
# else: not beside the installer, not elsewhere in the prefix or HOME.
set -euo pipefail

scenario=${1:?usage: run_e2e.sh SCENARIO}

if [[ -z ${BV_E2E_IN_XVFB:-} ]]; then
  exec bash "$(dirname "$0")/fixed-layout.sh" \
    bash "$(dirname "$0")/in-xvfb.sh" env BV_E2E_IN_XVFB=1 bash "$0" "$@"
fi

: "${BV_WIN64_DIR:?}" "${BV_PACK:?}" "${BV_BRIMVAULT:?}" "${BV_SAMPLES_DIR:?}"
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-$(dirname "$WINE")/wineserver}

T=$(mktemp -d /tmp/bv-e2e.XXXXXX)
export HOME=$T/home WINEPREFIX=$T/prefix WINEDEBUG=-all TZ=UTC
# No menu entries or file associations written outside the prefix, and no
# prompts to download runtimes the tests do not need.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
# shellcheck source=tests/e2e/fixture.sh
source "$(dirname "$0")/fixture.sh"
cleanup() {
  wine_end
  if [[ -n ${BV_E2E_KEEP:-} ]]; then echo "kept $T" >&2; else rm -rf "$T"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL [$scenario]: $*" >&2
  exit 1
}

C=$WINEPREFIX/drive_c
mkdir -p "$HOME" "$T/fixture"
# shellcheck source=tests/e2e/versions.sh
source "$(dirname "$0")/versions.sh"
wine_boot || fail "wineboot failed"
LINK_UNIX=$HOME/Quillmark.lnk
LINK_WIN="C:\\users\\$(whoami)\\Desktop\\Quillmark.lnk"
# A fresh Wine prefix, unlike Windows, does not tie ".txt" to its text
# editor; without that the shell has nothing to open the readme with.
wine_reg add 'HKCR\.txt' /ve /d txtfile /f || fail "reg add .txt"
mkdir -p "$C/inst" "$C/work"
cp "$BV_WIN64_DIR/app/robot/bv_e2e_robot.exe" "$C/work/robot.exe"

COMPLETION="Quillmark extraction was completed. You can click on the Quillmark icon on the desktop to execute it"
READ_FAIL="Cannot read archive"

# --- fixture: files with known bytes and dates, stored under nested names ---------
f=$T/fixture
bv_fixture "$f" "$BV_SAMPLES_DIR" "$BV_WIN64_DIR/app/quillmark.exe"

pack() { "$BV_PACK" "$@" || fail "packing failed"; }
# make_installer ARCHIVE [OPTION...]: C:\inst\setup.exe, version $VERSION
# (1.1 Beta unless set), with make-installer's OPTIONs.
make_installer() {
  "$BV_BRIMVAULT" make-installer --stub "$BV_WIN64_DIR/app/brimvault_stub.exe" --archive "$1" \
    --name Quillmark --version "${VERSION:-1.1 Beta}" --exe quillmark.exe "${@:2}" \
    "$C/inst/setup.exe" || fail "make-installer failed"
}
full_archive() {
  pack "$T/app.bva" "${FIXTURE_MEMBERS[@]}"
}
# The next version of the application: the same names, other bytes and
# dates, so that any file of it put in place shows. Arguments go to pack
# (--store).
next_archive() {
  local m name file
  local -a members=()
  mkdir -p "$T/next"
  for m in "${FIXTURE_MEMBERS[@]}"; do
    name=${m%%=*} file=${m#*=}
    { cat "$file"; printf 'next version\r\n'; } >"$T/next/${file##*/}"
    members+=("$name=$T/next/${file##*/}")
  done
  pack "$@" "$T/next.bva" "${members[@]}"
}

# The last zlib header in an archive (or in an installer, whose archive
# comes last) starts big.txt's last chunk; make its first block's type the
# reserved one. The header's second byte names the compression level.
damage_last_chunk() {
  local at
  at=$(LC_ALL=C grep -obUaP '\x78[\x01\x5e\x9c\xda]' "$1" | tail -1 | cut -d: -f1 || true)
  [[ -n $at ]] || fail "no zlib stream found in the archive"
  printf '\xff\xff' | dd of="$1" bs=1 seek=$((at + 2)) conv=notrunc status=none
}

# damage_stored INSTALLER TEXT ENTRY: one bit of stored data flipped, which
# only the archive's seal can tell (fixture.sh).
damage_stored() {
  bv_damage_stored "$BV_BRIMVAULT" "$@" || fail "damaging $3's stored data failed"
}

snapshot() {
  (cd "$T" && find home prefix -printf '%y %p\n' | grep -v -E '^f prefix/[a-z]+\.reg$|^f prefix/\.update-timestamp$' | sort)
}

robot() {
  # The exit code tells a robot that failed a step (1) from one that died
  # with Wine or its display, which says nothing of its own.
  (cd "$C/work" && timeout 300 "$WINE" robot.exe "$@") || fail "robot (exit $?): $*"
}

# picture NAME STEP...: the robot's run of C:\inst\setup.exe (or $PICTURE_EXE) in a Wine
# desktop, which gives the windows their frames and captions, with a picture
# of the screen (NAME.png, kept in BV_E2E_SHOTS when set) taken where the
# steps say `picture`. The robot's exit code does not come back through the
# desktop: it signals that every step passed instead.
picture() {
  local name=$1 step shots=${BV_E2E_SHOTS:-$T}
  shift
  local -a steps=()
  for step in "$@"; do
    if [[ $step == picture ]]; then steps+=('signal=C:\work\shot' 'await=C:\work\shot-taken'); else steps+=("$step"); fi
  done
  steps+=('signal=C:\work\passed')
  (cd "$C/work" && timeout 300 "$WINE" explorer /desktop=shot,800x600 robot.exe run "${PICTURE_EXE:-C:\inst\setup.exe}" \
    "${steps[@]}") >"$T/robot.log" 2>&1 &
  local robot_pid=$! i
  for ((i = 0; i < 1200; i++)); do
    [[ -e $C/work/shot ]] || ! kill -0 "$robot_pid" 2>/dev/null && break
    sleep 0.1
  done
  if [[ -e $C/work/shot ]]; then
    # Let the windows finish painting before the picture.
    sleep 1
    mkdir -p "$shots"
    import -window root -crop 800x600+0+0 +repage "$shots/$name.png" || fail "import failed"
    touch "$C/work/shot-taken"
  fi
  wait "$robot_pid" || true
  [[ -e $C/work/passed ]] || fail "robot: $(tr -d '\r' <"$T/robot.log")"
  [[ -e $C/work/shot ]] || fail "no picture was taken"
  # The signals are the test's own, not the installer's doing.
  rm -f "$C/work/shot" "$C/work/shot-taken" "$C/work/passed"
}

# What a run may add: the destination's files and the desktop link.
check_nothing_else() {
  local allowed=$1
  comm -13 "$T/before" <(snapshot) | grep -v -E "$allowed" >"$T/extra" || true
  [[ -s $T/extra ]] && fail "unexpected files:
$(cat "$T/extra")"
  [[ $(ls -A "$C/inst") == setup.exe ]] || fail "beside the installer: $(ls -A "$C/inst")"
}

expect_files() {  # DEST_UNIX name...
  local dest=$1
  shift
  local want=""
  (($#)) && want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  [[ $(cd "$dest" && ls -A | sort | tr '\n' ' ') == "$want" ]] ||
    fail "files in $dest: $(ls -A "$dest" | tr '\n' ' ')"
}

expect_link() {  # path icon workdir
  [[ -f $LINK_UNIX ]] || fail "no shortcut on the desktop"
  robot lnk "$LINK_WIN" | tr -d '\r' >"$T/link"
  local want
  want=$(printf 'path=%s\nicon=%s\niconindex=0\nworkdir=%s\nargs=\nshowcmd=1\ndescription=Quillmark\n' "$1" "$2" "$3")
  [[ $(cat "$T/link") == "$want" ]] || fail "shortcut fields:
$(cat "$T/link")
expected:
$want"
}

# Archives by hand, for names make-installer refuses to carry: a header, the
# entries stored uncompressed, the end record.
le32() { printf "$(printf '\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"; }
text() { local LC_ALL=C; le32 ${#1}; printf '%s' "$1"; }
stored() { text "$1"; le32 0; printf 'EC2\0'; le32 $((-$(stat -c %s "$2"))); cat "$2"; le32 0; }
# The stamped stub of the installer just made, carrying the given archive.
carry_by_hand() {
  local stub_size
  stub_size=$(tail -c 4 "$C/inst/setup.exe" | od -An -tu4 | tr -d ' ')
  { head -c "$stub_size" "$C/inst/setup.exe"; cat "$1"; le32 "$stub_size"; } >"$T/hand.exe"
  mv "$T/hand.exe" "$C/inst/setup.exe"
}

# --- the uninstaller ---------------------------------------------------------------
UNINSTALL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmark'
# uninstall_key: the values of the install's key, "name=data" a line, sorted;
# nothing when there is no key.
uninstall_key() {
  { "$WINE" reg query "$UNINSTALL_KEY" 2>/dev/null || true; } | tr -d '\r' |
    sed -n 's/^ \{4\}\([A-Za-z]*\) \{4\}REG_[A-Z_]* \{4\}\(.*\)$/\1=\2/p' | sort
}
# expect_key VERSION [PUBLISHER]: the key of an install into C:\dest, as it
# must read now (its size from what the folder holds).
expect_key() {
  local bytes want
  bytes=$(find "$C/dest" -type f -printf '%s\n' | paste -sd+ | bc)
  want="DisplayIcon=C:\\dest\\quillmark.exe
DisplayName=Quillmark
DisplayVersion=$1
EstimatedSize=$(printf '0x%x' $(((bytes + 1023) / 1024)))
InstallLocation=C:\\dest
NoModify=0x1
NoRepair=0x1
${2:+Publisher=$2
}QuietUninstallString=\"C:\\dest\\uninstall.exe\" /S
UninstallString=\"C:\\dest\\uninstall.exe\""
  [[ $(uninstall_key) == "$want" ]] || fail "the uninstall key:
$(uninstall_key)
expected:
$want"
}
# wait_gone PATH: the uninstaller's copy in the temporary folder removes the
# uninstaller (and its folder, when empty) once the uninstaller has ended.
wait_gone() {
  local i
  for ((i = 0; i < 300; i++)); do
    [[ -e $1 ]] || return 0
    sleep 0.1
  done
  fail "$1 is still there"
}
# What an uninstall leaves besides the user's own files: the uninstaller's
# copy in the temporary folder, which Windows removes when it next starts.
UNINSTALL_COPY='^f prefix/drive_c/users/[^/]+/(AppData/Local/)?Temp/bvun-[0-9]+-[0-9]+\.exe$'
# The fixture's installed files, and the uninstaller beside them.
INSTALLED=(readme.txt quillmark.exe quillmark.ico notes.txt dup.txt big.txt)
UNINSTALLER=(uninstall.exe uninstall.dat)
REMOVE_QUESTION="Remove Quillmark and everything its installer put in \"C:\\dest\"?${CR:-$'\r'}Files changed since then stay."

# --- two versions of a many-file application (versions.sh), for the runs that are killed or find
# files in use; their checks are counted (bad) and the scenario fails at its end, so that one run
# says every way it failed.
failures=0
bad() {
  echo "FAIL [$scenario]: $*" >&2
  failures=$((failures + 1))
}

# version_installers FILES KB [PROGRAM]: the two versions in $T/app (with PROGRAM as holder.exe
# in both, v2's a line longer), their manifests ($T/app/v1.manifest, v2.manifest) and their
# installers, C:\inst\v1.exe and C:\inst\v2.exe.
version_installers() {
  local v
  bv_versions "$T/app" "$1" "$2" || fail "making the versions failed"
  if [[ -n ${3:-} ]]; then
    cp "$3" "$T/app/v1/holder.exe"
    { cat "$3"; printf 'next version\r\n'; } >"$T/app/v2/holder.exe"
    bv_date_files "$T/app/v1" 1600000000 || fail "dating v1 failed"
    bv_date_files "$T/app/v2" 1700000000 || fail "dating v2 failed"
  fi
  for v in v1 v2; do
    bv_manifest "$T/app/$v" >"$T/app/$v.manifest" || fail "no manifest of $v"
    "$BV_BRIMVAULT" pack -q "$T/app/$v.arc" "$T/app/$v" >/dev/null || fail "packing $v failed"
    "$BV_BRIMVAULT" make-installer -q --stub "$BV_WIN64_DIR/app/brimvault_stub.exe" \
      --archive "$T/app/$v.arc" --name Quillmark --version "${v#v}.0" --exe f0001.txt \
      "$C/inst/$v.exe" >/dev/null || fail "make-installer of $v failed"
  done
  bv_sample "$T/app/v2" "$C/dest" >"$T/app/v2.sample" || fail "no sample of v2"
}

# silent_install VERSION: VERSION's installer run silently into C:\dest; its exit code.
silent_install() {
  timeout 300 "$WINE" "C:\\inst\\$1.exe" /S '/D=C:\dest' >/dev/null 2>&1
}

# expect_version VERSION WHAT [ours]: C:\dest holds VERSION whole and nothing else, no name of
# ours included (with `ours`: whatever names of ours it also holds); counted as failed (bad)
# otherwise, with what it holds.
expect_version() {
  bv_manifest "$C/dest" >"$T/held" || fail "no manifest of C:\\dest"
  if [[ ${3:-} == ours ]]; then
    grep -v -E '^[a-z] (.*/)?\.bv' "$T/held" >"$T/held-theirs" || true
  else
    cp "$T/held" "$T/held-theirs"
  fi
  cmp -s "$T/held-theirs" "$T/app/$1.manifest" ||
    bad "$2: C:\\dest does not hold $1 whole: $(bv_left "$T/held" "$T/app/v1.manifest" "$T/app/v2.manifest")"
}

# what_is_left: one line on what C:\dest holds now.
what_is_left() {
  bv_manifest "$C/dest" >"$T/held" || fail "no manifest of C:\\dest"
  bv_left "$T/held" "$T/app/v1.manifest" "$T/app/v2.manifest"
}

# kill_install VERSION WHEN: VERSION's installer run silently into C:\dest in the background,
# and killed (SIGKILL: no code of it runs after) at WHEN: `ours` once a file waits under a
# name of ours (its temporaries are being written: beside its target as .bv<hex>.part, or in
# the run's own folder, .bvtx-<hex>, as h<n>), `placed` once one of the sampled files
# carries v2's size and date (its files are being put in place), `all-placed` once all of
# them do (the last files are being put in place, or those they replaced deleted), or after
# WHEN seconds. Polled every 50 ms, for five minutes at most. False when the installer ended
# before the kill.
kill_install() {
  local exe=$1 when=$2 pid i rc=0 sample placed
  mapfile -t sample < <(cut -d' ' -f1 "$T/app/v2.sample")
  "$WINE" "C:\\inst\\$exe.exe" /S '/D=C:\dest' >/dev/null 2>&1 &
  pid=$!
  if [[ $when =~ ^[0-9.]+$ ]]; then
    sleep "$when"
  else
    for ((i = 0; i < 6000; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      if [[ $when == ours ]]; then
        compgen -G "$C/dest/.bv*.part" >/dev/null || compgen -G "$C/dest/.bvtx-*/d*/h*" >/dev/null && break
      else
        placed=$(stat -c '%n %s %Y' "${sample[@]}" 2>/dev/null | grep -cxFf "$T/app/v2.sample" || true)
        ((placed > 0)) && [[ $when == placed || $placed == "${#sample[@]}" ]] && break
      fi
      sleep 0.05
    done
  fi
  kill -KILL "$pid" 2>/dev/null || true
  # (Without the shell's note that the job was killed.)
  { wait "$pid" || rc=$?; } 2>/dev/null
  ((rc == 137))
}


# --- installers with the publisher's settings (make-installer's options) ---------------------------
# A program with a layout, packed in one step: files at its top, in folders
# and a folder below one, a folder named outside ASCII (stored in
# windows-1252), and a large file last, whose deflate chunks are the
# installer's last.
layout_tree() {
  local d=$T/layout
  mkdir -p "$d/docs/img" "$d/Übersetzungen"
  cp "$f/quillmark.exe" "$f/quillmark.ico" "$f/readme.txt" "$d/"
  cp "$f/notes.txt" "$d/docs/manual.txt"
  printf 'a picture\r\n' >"$d/docs/img/logo.txt"
  printf 'Hallo, Welt\r\n' >"$d/Übersetzungen/de.txt"
  cp "$f/big.txt" "$d/Übersetzungen/zz-big.txt"
  LAYOUT=(docs docs/img docs/img/logo.txt docs/manual.txt quillmark.exe quillmark.ico readme.txt
    Übersetzungen Übersetzungen/de.txt Übersetzungen/zz-big.txt)
}
# make_set_installer OPTION... INPUT...: C:\inst\setup.exe with those
# settings; what make-installer says is kept in $T/mi.err.
make_set_installer() {
  "$BV_BRIMVAULT" make-installer -q --stub "$BV_WIN64_DIR/app/brimvault_stub.exe" --name Quillmark \
    --version "1.1 Beta" --exe quillmark.exe -o "$C/inst/setup.exe" "$@" 2>"$T/mi.err" ||
    fail "make-installer $*: $(cat "$T/mi.err")"
}
# expect_layout DEST: DEST holds the layout tree exactly, each file's bytes.
expect_layout() {
  local got want n
  got=$(cd "$1" 2>/dev/null && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
  want=$(printf '%s\n' "${LAYOUT[@]}" | LC_ALL=C sort | tr '\n' ' ')
  [[ $got == "$want" ]] || fail "in $1: '$got', expected '$want'"
  for n in "${LAYOUT[@]}"; do
    [[ -d $T/layout/$n ]] || cmp -s "$T/layout/$n" "$1/$n" || fail "$n differs"
  done
}
# expect_link_at UNIX WIN PATH ICON WORKDIR: a shortcut at UNIX (WIN as the
# installer names it) with these fields.
expect_link_at() {
  [[ -f $1 ]] || fail "no shortcut at $2"
  robot lnk "$2" | tr -d '\r' >"$T/link"
  local want
  want=$(printf 'path=%s\nicon=%s\niconindex=0\nworkdir=%s\nargs=\nshowcmd=1\ndescription=Quillmark\n' "$3" "$4" "$5")
  [[ $(cat "$T/link") == "$want" ]] || fail "shortcut $2:
$(cat "$T/link")
expected:
$want"
}
USER_WIN="C:\\users\\$(whoami)"
USER_UNIX=$C/users/$(whoami)
PROGRAMS_REL="AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
MENU_UNIX="$USER_UNIX/$PROGRAMS_REL/Quillmark.lnk"
MENU_WIN="$USER_WIN\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Quillmark.lnk"
MENU_RE="^f prefix/drive_c/users/[^/]+/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quillmark\\.lnk\$"
PER_USER_WIN="$USER_WIN\\AppData\\Local\\Programs\\Quillmark"
PER_USER_UNIX="$USER_UNIX/AppData/Local/Programs/Quillmark"
PER_USER_RE="^d prefix/drive_c/users/[^/]+/AppData/Local/Programs(/Quillmark)?\$|^f prefix/drive_c/users/[^/]+/AppData/Local/Programs/Quillmark/[^/]+\$"
# set_flags INSTALLER FLAGS: the flags of the installer's settings section
# rewritten, and its seal's CRC made anew: what a later builder would write.
set_flags() {
  python3 - "$1" "$2" <<'PY' || fail "rewriting the settings failed"
import struct, sys, zlib
path, flags = sys.argv[1], int(sys.argv[2], 0)
data = bytearray(open(path, "rb").read())
end = len(data) - 4
while data[end - 1] == 0:
    end -= 1
length = struct.unpack_from("<I", data, end - 8)[0]
start = end - length
at = data.index(b"INST", start)
struct.pack_into("<I", data, at + 8, flags)
struct.pack_into("<I", data, end - 12, zlib.crc32(bytes(data[start:end - 12])))
open(path, "wb").write(data)
PY
}

CR=$'\r'
case $scenario in
  keep-folders)  # --keep-folders: the archive's folders under the chosen folder, one outside ASCII
    layout_tree
    make_set_installer --keep-folders "$T/layout"
    [[ ! -s $T/mi.err ]] || fail "make-installer said: $(cat "$T/mi.err")"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" click 'prompt=C:\dest' \
      "box=$COMPLETION" readme exit=0
    expect_layout "$C/dest"
    expect_link 'C:\dest\quillmark.exe' 'C:\dest\quillmark.ico' 'C:\dest'
    check_nothing_else '^d prefix/drive_c/dest(/.*)?$|^f prefix/drive_c/dest/.+$|^f home/Quillmark\.lnk$'
    # Without the option the same tree installs flat, as installers always
    # did, and make-installer says which folder it runs together.
    make_set_installer "$T/layout"
    grep -q 'flattening 4 folders (such as ".*\\layout\\docs"); --keep-folders keeps them' "$T/mi.err" ||
      fail "no warning of the flattened folders: $(cat "$T/mi.err")"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\flat' no-window exit=0
    expect_files "$C/flat" logo.txt manual.txt quillmark.exe quillmark.ico readme.txt de.txt zz-big.txt
    ;;
  keep-folders-damaged)  # the last file damaged: exit 1, no file and none of the folders made is left
    layout_tree
    make_set_installer --keep-folders "$T/layout"
    damage_last_chunk "$C/inst/setup.exe"
    # Over a folder that is there already with a folder of the user's: both stay.
    mkdir -p "$C/dest/docs/mine"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=1
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\new\app' no-window exit=1
    check_nothing_else '^$'
    [[ -d $C/dest/docs/mine ]] || fail "the user's folder went"
    ;;
  start-menu)  # --start-menu: a shortcut in the Start-menu Programs folder too, files flat as ever
    full_archive
    make_set_installer --archive "$T/app.bva" --start-menu
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=0
    expect_restored "$C/dest" fail
    expect_link 'C:\dest\quillmark.exe' 'C:\dest\quillmark.ico' 'C:\dest'
    expect_link_at "$MENU_UNIX" "$MENU_WIN" 'C:\dest\quillmark.exe' 'C:\dest\quillmark.ico' 'C:\dest'
    check_nothing_else "^d prefix/drive_c/dest\$|^f prefix/drive_c/dest/[^/]+\$|^f home/Quillmark\\.lnk\$|$MENU_RE"
    ;;
  start-menu-fails)  # the Start-menu shortcut cannot be put in place: exit 1, the files and the desktop shortcut as before
    full_archive
    make_set_installer --archive "$T/app.bva" --start-menu
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\good' no-window exit=0
    cp "$LINK_UNIX" "$T/desktop-before.lnk"
    # A folder, with a file in it, where the Start-menu shortcut goes.
    rm -f "$MENU_UNIX" && mkdir -p "$MENU_UNIX" && printf 'mine\r\n' >"$MENU_UNIX/keep.txt"
    next_archive
    make_set_installer --archive "$T/next.bva" --start-menu
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\good' no-window exit=1
    expect_restored "$C/good" fail
    cmp -s "$LINK_UNIX" "$T/desktop-before.lnk" || fail "the desktop shortcut was not put back"
    [[ $(cat "$MENU_UNIX/keep.txt") == $'mine\r' ]] || fail "the folder at the shortcut's name changed"
    check_nothing_else '^$'
    ;;
  per-user)  # --per-user: the prompt offers the per-user programs folder; Cancel installs there
    full_archive
    make_set_installer --archive "$T/app.bva" --per-user
    snapshot >"$T/before"
    picture per-user-prompt "main=Quillmark v1.1 Beta" "default=$PER_USER_WIN" click see-prompt picture \
      cancel "box=$COMPLETION" readme exit=0
    expect_restored "$PER_USER_UNIX" fail
    expect_link "$PER_USER_WIN\\quillmark.exe" "$PER_USER_WIN\\quillmark.ico" "$PER_USER_WIN"
    check_nothing_else "$PER_USER_RE|^f home/Quillmark\\.lnk\$"
    ;;
  per-user-silent)  # --per-user, silently: the per-user folder by default, /D= still chooses
    full_archive
    make_set_installer --archive "$T/app.bva" --per-user
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' '--args=/S' no-window exit=0
    expect_restored "$PER_USER_UNIX" fail
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=0
    expect_restored "$C/dest" fail
    expect_link 'C:\dest\quillmark.exe' 'C:\dest\quillmark.ico' 'C:\dest'
    check_nothing_else "$PER_USER_RE|^d prefix/drive_c/dest\$|^f prefix/drive_c/dest/[^/]+\$|^f home/Quillmark\\.lnk\$"
    ;;
  all-settings)  # folders kept, the Start-menu shortcut and the per-user folder together, through the window
    layout_tree
    make_set_installer --keep-folders --start-menu --per-user "$T/layout"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" "default=$PER_USER_WIN" click cancel \
      "box=$COMPLETION" readme exit=0
    expect_layout "$PER_USER_UNIX"
    expect_link "$PER_USER_WIN\\quillmark.exe" "$PER_USER_WIN\\quillmark.ico" "$PER_USER_WIN"
    expect_link_at "$MENU_UNIX" "$MENU_WIN" "$PER_USER_WIN\\quillmark.exe" \
      "$PER_USER_WIN\\quillmark.ico" "$PER_USER_WIN"
    check_nothing_else "^d prefix/drive_c/users/[^/]+/AppData/Local/Programs(/Quillmark(/.*)?)?\$|^f prefix/drive_c/users/[^/]+/AppData/Local/Programs/Quillmark/.+\$|^f home/Quillmark\\.lnk\$|$MENU_RE"
    ;;
  unknown-setting)  # a setting this stub does not know: refused, silently and in the window; nothing written
    full_archive
    make_set_installer --archive "$T/app.bva" --keep-folders
    set_flags "$C/inst/setup.exe" 0x11
    "$BV_BRIMVAULT" info "$C/inst/setup.exe" >"$T/info" || fail "info: $(cat "$T/info")"
    grep -q 'unknown flags 0x10' "$T/info" || fail "info: $(cat "$T/info")"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=1
    robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" click \
      "errorbox=This installer asks for something this program cannot do: it was made by a later version of its builder" \
      ready close exit=0
    check_nothing_else '^$'
    ;;
  non-ascii)  # a name, version and program outside ASCII, stored in windows-1252
    mkdir -p "$T/na"
    cp "$f/quillmark.exe" "$T/na/Zähler.exe"
    # The packing helper stores names byte for byte: give it the name's
    # windows-1252 bytes, as brimvault pack would store it.
    pack "$T/app.bva" "${FIXTURE_MEMBERS[@]}" \
      "$(printf 'X:\\src\\bin\\Z\xe4hler.exe')=$T/na/Zähler.exe"
    "$BV_BRIMVAULT" make-installer --stub "$BV_WIN64_DIR/app/brimvault_stub.exe" --archive "$T/app.bva" \
      --name "Café Zähler" --version "1.0 ß" --exe Zähler.exe "$C/inst/setup.exe" 2>"$T/mi.err" ||
      fail "make-installer failed: $(cat "$T/mi.err")"
    ! grep -q 'no file named' "$T/mi.err" || fail "make-installer warned: $(cat "$T/mi.err")"
    # The robot is an ANSI program: Wine hands it its arguments in
    # windows-1252, and what it prints back is in windows-1252 too.
    main='Café Zähler v1.0 ß'
    done_box='Café Zähler extraction was completed. You can click on the Café Zähler icon on the desktop to execute it'
    robot run 'C:\inst\setup.exe' "main=$main" click 'default=C:\Orlenta\Café Zähler' 'prompt=C:\dest' \
      "box=$done_box" readme exit=0
    [[ -f "$C/dest/Zähler.exe" ]] || fail "Zähler.exe not installed: $(ls "$C/dest" | tr '\n' ' ')"
    [[ -f "$HOME/Café Zähler.lnk" ]] || fail "no shortcut 'Café Zähler.lnk': $(ls "$HOME" | tr '\n' ' ')"
    robot lnk "C:\\users\\$(whoami)\\Desktop\\Café Zähler.lnk" |
      tr -d '\r' | iconv -f WINDOWS-1252 -t UTF-8 >"$T/link"
    grep -qx 'path=C:\\dest\\Zähler.exe' "$T/link" || fail "shortcut fields:
$(cat "$T/link")"
    ;;
  happy)  # a folder typed with a trailing backslash
    full_archive
    make_installer "$T/app.bva"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" click 'prompt=C:\dest\' \
      "box=$COMPLETION" readme exit=0
    expect_restored "$C/dest" fail
    expect_link 'C:\dest\quillmark.exe' 'C:\dest\quillmark.ico' 'C:\dest\'
    check_nothing_else '^d prefix/drive_c/dest$|^f prefix/drive_c/dest/[^/]+$|^f home/Quillmark\.lnk$'
    ;;
  cancel)  # Cancel extracts into the default folder
    full_archive
    make_installer "$T/app.bva"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" click cancel "box=$COMPLETION" \
      readme exit=0
    expect_restored "$C/Orlenta/Quillmark" fail
    expect_link 'C:\Orlenta\Quillmark\quillmark.exe' 'C:\Orlenta\Quillmark\quillmark.ico' \
      'C:\Orlenta\Quillmark'
    check_nothing_else '^d prefix/drive_c/Orlenta(/Quillmark)?$|^f prefix/drive_c/Orlenta/Quillmark/[^/]+$|^f home/Quillmark\.lnk$'
    ;;
  empty-destination)  # the folder creation fails, the window stays; no shortcut is made
    full_archive
    make_installer "$T/app.bva"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" click 'prompt=' \
      "box=Unable to create directory" ready close exit=0
    check_nothing_else '^$'
    ;;
  bad-desktop)  # the desktop folder cannot take the link, made after the files: the error is shown, the files taken back
    full_archive
    make_installer "$T/app.bva"
    # A file where the desktop folder should be: no link can be saved in it.
    desk=$C/users/$(whoami)/Desktop
    rm -f "$desk" && printf 'not a folder' >"$desk"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" click close-prompt \
      "box=IPersistFile.Save - Link creation error!${CR}File Name \"C:\\users\\$(whoami)\\Desktop\\Quillmark.lnk\"" \
      ready close exit=0
    [[ $(cat "$desk") == "not a folder" ]] || fail "the desktop file was changed"
    check_nothing_else '^$'
    ;;
  no-archive)  # the bare stub: its last bytes are no trailer of an archive
    cp "$BV_WIN64_DIR/app/brimvault_stub.exe" "$C/inst/setup.exe"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" click 'prompt=C:\dest' \
      "errorbox=$READ_FAIL" ready close exit=0
    # Neither the shortcut nor the folder, emptied again, is left.
    check_nothing_else '^$'
    ;;
  truncated)  # the archive ends inside an entry's data: the engine reports it, nothing is left
    full_archive
    head -c $(($(stat -c %s "$T/app.bva") / 2)) "$T/app.bva" >"$T/cut.bva"
    # make-installer refuses an archive it cannot read to the end, so the
    # stamped stub of a good installer carries the cut archive, by hand.
    make_installer "$T/app.bva"
    stub_size=$(tail -c 4 "$C/inst/setup.exe" | od -An -tu4 | tr -d ' ')
    { head -c "$stub_size" "$C/inst/setup.exe"; cat "$T/cut.bva"; tail -c 4 "$C/inst/setup.exe"; } >"$T/cut.exe"
    mv "$T/cut.exe" "$C/inst/setup.exe"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" click 'prompt=C:\dest' \
      "errorbox=Cannot read file" ready close exit=0
    # All or nothing: the files whole before the cut are not installed
    # either, and the folder made for them goes.
    check_nothing_else '^$'
    ;;
  bad-deflate)  # the last entry's deflate data is damaged: the engine reports it, nothing is left
    full_archive
    # make-installer refuses a damaged archive: damage the finished installer.
    make_installer "$T/app.bva"
    damage_last_chunk "$C/inst/setup.exe"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" click 'prompt=C:\dest' \
      "errorbox=Compression error" ready close exit=0
    check_nothing_else '^$'
    ;;
  unusable-folder)  # a folder that cannot be made or used is named beside "Cannot read file"
    full_archive
    make_installer "$T/app.bva"
    printf 'a file\r\n' >"$C/afile.txt"
    snapshot >"$T/before"
    # Reserved characters, a file given as the folder, a device name below a
    # new folder (which goes again).
    for folder in 'C:\a<b>|c' 'C:\afile.txt' 'C:\new\NUL'; do
      robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" click "prompt=$folder" \
        "errorbox=Cannot read file${CR}Cannot use folder \"$folder\"" ready close exit=0
    done
    [[ $(cat "$C/afile.txt") == $'a file\r' ]] || fail "the file given as the folder was changed"
    check_nothing_else '^$'
    ;;
  signed)  # an Authenticode-signed installer: the tool and the installer still find the archive
    full_archive
    make_installer "$T/app.bva"
    # A throwaway certificate; the signer appends its table after the trailer.
    openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=brimvault-test -days 2 \
      -keyout "$T/key.pem" -out "$T/cert.pem" >/dev/null 2>&1 || fail "openssl"
    osslsigncode sign -certs "$T/cert.pem" -key "$T/key.pem" -n Quillmark \
      -in "$C/inst/setup.exe" -out "$T/signed.exe" >/dev/null || fail "osslsigncode sign"
    osslsigncode verify -CAfile "$T/cert.pem" -in "$T/signed.exe" >"$T/verify" 2>&1 ||
      fail "osslsigncode verify: $(cat "$T/verify")"
    # The seal sits before the trailer, the certificate table after it: signed,
    # stripped and signed again, every byte is still vouched for.
    osslsigncode remove-signature -in "$T/signed.exe" -out "$T/stripped.exe" >/dev/null ||
      fail "osslsigncode remove-signature"
    osslsigncode sign -certs "$T/cert.pem" -key "$T/key.pem" -n Quillmark \
      -in "$T/stripped.exe" -out "$T/resigned.exe" >/dev/null || fail "osslsigncode sign again"
    for f in signed stripped resigned; do
      "$BV_BRIMVAULT" test -q "$T/$f.exe" >"$T/test" || fail "test of the $f installer"
      grep -q "no errors; every byte vouched for by the archive's seal" "$T/test" ||
        fail "test of the $f installer: $(cat "$T/test")"
    done
    "$BV_BRIMVAULT" list "$T/signed.exe" >/dev/null || fail "list of the signed installer"
    mv "$T/signed.exe" "$C/inst/setup.exe"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" click 'prompt=C:\dest' \
      "box=$COMPLETION" readme exit=0
    expect_restored "$C/dest" fail
    check_nothing_else '^d prefix/drive_c/dest$|^f prefix/drive_c/dest/[^/]+$|^f home/Quillmark\.lnk$'
    ;;
  damaged-over-installed)  # a damaged next version run over an installed copy keeps it whole
    full_archive
    make_installer "$T/app.bva"
    robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" click 'prompt=C:\dest' \
      "box=$COMPLETION" readme exit=0
    expect_restored "$C/dest" fail
    # big.txt, whose data is damaged, is the last entry: every other file of
    # the next version was whole before the damage, and none of them may
    # replace the installed one.
    next_archive
    make_installer "$T/next.bva"
    damage_last_chunk "$C/inst/setup.exe"
    cp "$LINK_UNIX" "$T/link-before"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" click 'prompt=C:\dest' \
      "errorbox=Compression error" ready close exit=0
    cmp -s "$LINK_UNIX" "$T/link-before" || fail "the shortcut was changed"
    expect_restored "$C/dest" fail
    check_nothing_else '^$'
    ;;
  empty-name)  # an entry whose name ends in a separator has no file name to take: nothing installed
    # make-installer refuses such a name: the installer is made by hand.
    full_archive
    make_installer "$T/app.bva"
    { le32 0; le32 5; le32 2; stored 'X:\src\readme.txt' "$f/readme.txt"
      stored 'X:\src\dir\' "$f/notes.txt"; le32 0; } >"$T/hand.bva"
    carry_by_hand "$T/hand.bva"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" click 'prompt=C:\dest' \
      "errorbox=Cannot read file" ready close exit=0
    check_nothing_else '^$'
    ;;
  unreadable-self)  # the program cannot open its own file: one box, no window
    full_archive
    make_installer "$T/app.bva"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' --rename-while-running no-main \
      "box=Not a valid self extracting archive. Please use Corrabin first." exit=0
    check_nothing_else '^$'
    ;;
  silent)  # /S into a folder with spaces: no window, no box, no readme; all installed
    full_archive
    make_installer "$T/app.bva"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\My Apps\Quill mark' no-window exit=0
    expect_restored "$C/My Apps/Quill mark" fail
    expect_link 'C:\My Apps\Quill mark\quillmark.exe' 'C:\My Apps\Quill mark\quillmark.ico' \
      'C:\My Apps\Quill mark'
    check_nothing_else '^d prefix/drive_c/My Apps(/Quill mark)?$|^f prefix/drive_c/My Apps/Quill mark/[^/]+$|^f home/Quillmark\.lnk$'
    ;;
  silent-folder-forms)  # /D= with '/' for '\' and a trailing separator: the one folder C:\dest
    full_archive
    make_installer "$T/app.bva"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest/' no-window exit=0
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:/dest//' no-window exit=0
    expect_restored "$C/dest" fail
    expect_link 'C:\dest\quillmark.exe' 'C:\dest\quillmark.ico' 'C:\dest\'
    check_nothing_else '^d prefix/drive_c/dest$|^f prefix/drive_c/dest/[^/]+$|^f home/Quillmark\.lnk$'
    ;;
  relative-folder)  # a relative folder typed in the window is refused, named; nothing is made
    full_archive
    make_installer "$T/app.bva"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" click 'prompt=reldest' \
      "box=\"reldest\" is not a full folder path: give one with its drive, such as C:\\Orlenta\\Quillmark" \
      ready close exit=0
    check_nothing_else '^$'
    ;;
  desktop-value)  # the registry's Desktop value missing, then relative: the shortcut goes to the system's desktop
    full_archive
    make_installer "$T/app.bva"
    key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders'
    for value in missing relative; do
      if [ "$value" = missing ]; then
        "$WINE" reg delete "$key" /v Desktop /f >/dev/null 2>&1 || true
      else
        wine_reg add "$key" /v Desktop /d 'reldesk' /f || fail "reg add Desktop"
      fi
      rm -f "$LINK_UNIX"
      robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=0
      [[ -f $LINK_UNIX ]] || fail "$value Desktop value: no shortcut on the desktop"
      [[ -e $C/inst/reldesk || -e $C/work/reldesk ]] && fail "$value Desktop value: a folder made beside the installer"
    done
    expect_restored "$C/dest" fail
    ;;
  link-at-shortcut)  # a symbolic link at the shortcut's name: replaced, its target untouched
    full_archive
    make_installer "$T/app.bva"
    printf 'not to be written\n' >"$T/victim"
    ln -s "$T/victim" "$LINK_UNIX"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\sl' no-window exit=0
    [[ $(cat "$T/victim") == "not to be written" ]] || fail "written through the link"
    [[ -L $LINK_UNIX ]] && fail "the link is still there"
    expect_restored "$C/sl" fail
    expect_link 'C:\sl\quillmark.exe' 'C:\sl\quillmark.ico' 'C:\sl'
    check_nothing_else '^d prefix/drive_c/sl$|^f prefix/drive_c/sl/[^/]+$|^f home/Quillmark\.lnk$'
    ;;
  refused-name)  # a hand-made installer whose name holds a colon: refused, not renamed, nothing installed
    full_archive
    make_installer "$T/app.bva"
    { le32 0; le32 5; le32 2; stored 'X:\readme.txt' "$f/readme.txt"
      stored 'X:\src\Quill:mark.txt' "$f/notes.txt"; le32 0; } >"$T/hand.bva"
    carry_by_hand "$T/hand.bva"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=1
    check_nothing_else '^$'
    ;;
  silent-quoted)  # the folder as one quoted argument, as argument lists pass it, or its value quoted
    full_archive
    make_installer "$T/app.bva"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' '--args=/S "/D=C:\silent target"' no-window exit=0
    robot run 'C:\inst\setup.exe' '--args=/S /D="C:\quoted value\\"' no-window exit=0
    expect_restored "$C/silent target" fail
    expect_restored "$C/quoted value" fail
    expect_link 'C:\quoted value\quillmark.exe' 'C:\quoted value\quillmark.ico' 'C:\quoted value\'
    check_nothing_else '^d prefix/drive_c/(silent target|quoted value)$|^f prefix/drive_c/(silent target|quoted value)/[^/]+$|^f home/Quillmark\.lnk$'
    ;;
  silent-failed-over-installed)  # failed runs after a good install: its shortcut stays, no new folders
    full_archive
    make_installer "$T/app.bva"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\good' no-window exit=0
    cp "$LINK_UNIX" "$T/link-before"
    snapshot >"$T/before"
    # A file where a folder should be, and a path of nested new folders
    # beside an archive that cannot be read: nothing is restored.
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\good\readme.txt\sub' no-window exit=1
    stub_size=$(tail -c 4 "$C/inst/setup.exe" | od -An -tu4 | tr -d ' ')
    printf 'XXXX' | dd of="$C/inst/setup.exe" bs=1 seek="$stub_size" conv=notrunc status=none
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\other\a\b c\d' no-window exit=1
    cmp -s "$LINK_UNIX" "$T/link-before" || fail "the shortcut was changed"
    expect_link 'C:\good\quillmark.exe' 'C:\good\quillmark.ico' 'C:\good'
    expect_restored "$C/good" fail
    [[ -e $C/other ]] && fail "a new folder was left: $(find "$C/other")"
    check_nothing_else '^$'
    ;;
  silent-default)  # /s in lower case and no /D: the default folder
    full_archive
    make_installer "$T/app.bva"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' '--args=/s' no-window exit=0
    expect_restored "$C/Orlenta/Quillmark" fail
    expect_link 'C:\Orlenta\Quillmark\quillmark.exe' 'C:\Orlenta\Quillmark\quillmark.ico' \
      'C:\Orlenta\Quillmark'
    check_nothing_else '^d prefix/drive_c/Orlenta(/Quillmark)?$|^f prefix/drive_c/Orlenta/Quillmark/[^/]+$|^f home/Quillmark\.lnk$'
    ;;
  silent-damaged)  # the last entry's data is damaged: exit 1, none of the files before it is left
    full_archive
    make_installer "$T/app.bva"
    damage_last_chunk "$C/inst/setup.exe"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' '--args=/s /d=C:\dest' no-window exit=1
    # Five files were whole before big.txt's damage: all or nothing, none
    # of them stays, nor a temporary, nor the folder made for them.
    check_nothing_else '^$'
    ;;
  silent-damaged-over-installed)  # a damaged next version over an install: files, dates, shortcut, folders as before
    full_archive
    make_installer "$T/app.bva"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\good\app' no-window exit=0
    next_archive
    make_installer "$T/next.bva"
    damage_last_chunk "$C/inst/setup.exe"
    cp "$LINK_UNIX" "$T/link-before"
    snapshot >"$T/before"
    # Over the install, and into a new folder below it beside the install.
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\good\app' no-window exit=1
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\good\new\app' no-window exit=1
    cmp -s "$LINK_UNIX" "$T/link-before" || fail "the shortcut was changed"
    expect_link 'C:\good\app\quillmark.exe' 'C:\good\app\quillmark.ico' 'C:\good\app'
    expect_restored "$C/good/app" fail
    check_nothing_else '^$'
    ;;
  silent-bad-desktop)  # the link, made after the files, cannot be saved: exit 1, no box, the install as before
    full_archive
    desk=$C/users/$(whoami)/Desktop
    # Over an install of the next version: the files it replaced come back.
    next_archive
    make_installer "$T/next.bva"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=0
    cmp -s "$T/next/big.txt" "$C/dest/big.txt" || fail "the next version was not installed"
    make_installer "$T/app.bva"
    cp -a "$C/dest" "$T/dest-before"
    rm -f "$desk" && printf 'not a folder' >"$desk"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=1
    [[ $(cat "$desk") == "not a folder" ]] || fail "the desktop file was changed"
    diff -r "$T/dest-before" "$C/dest" >/dev/null || fail "the installed files were changed"
    for n in "$C/dest"/*; do
      [[ $(stat -c %Y "$n") == $(stat -c %Y "$T/dest-before/${n##*/}") ]] || fail "${n##*/}: its date changed"
    done
    check_nothing_else '^$'
    ;;
  silent-damaged-stored)  # one bit flipped in stored data, which only the seal checks: exit 1, nothing left
    # Stored data has no checksum of its own; before the seal these installed
    # the wrong bytes and exited 0. Each case: the archive, the text whose bit
    # is flipped and the entry holding it. The first entry (found before any
    # other file is written); big.txt, the last (five files whole before it);
    # random bytes, which the writer stores though deflate was asked for, as
    # installers carrying pictures or archives do.
    pack --store "$T/store.bva" "${FIXTURE_MEMBERS[@]}"
    { head -c 40000 /dev/urandom; printf 'random bytes, stored as they are'; head -c 40000 /dev/urandom; } >"$T/media.bin"
    pack "$T/media.bva" "${FIXTURE_MEMBERS[@]}" 'X:\src\media.bin'="$T/media.bin"
    cases=('store.bva|tiny note-marking program|src/doc/readme.txt'
      'store.bva|line 2000 of|src/data/big.txt'
      'media.bva|random bytes, stored|src/media.bin')
    for i in "${!cases[@]}"; do
      IFS='|' read -r archive text entry <<<"${cases[i]}"
      make_installer "$T/$archive"
      damage_stored "$C/inst/setup.exe" "$text" "$entry"
      mv "$C/inst/setup.exe" "$T/damaged-$i.exe"
    done
    cp "$T/damaged-0.exe" "$C/inst/setup.exe"
    snapshot >"$T/before"
    for i in "${!cases[@]}"; do
      cp "$T/damaged-$i.exe" "$C/inst/setup.exe"
      robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=1
      # No file, temporary or folder of this run is left for the next one.
      [[ -e $C/dest ]] && fail "${cases[i]}: left $(find "$C/dest" | tr '\n' ' ')"
    done
    check_nothing_else '^$'
    ;;
  gui-damaged-stored)  # one bit flipped in big.txt's stored data: the error box, the window usable, nothing left
    pack --store "$T/app.bva" "${FIXTURE_MEMBERS[@]}"
    make_installer "$T/app.bva"
    damage_stored "$C/inst/setup.exe" 'line 2000 of' src/data/big.txt
    snapshot >"$T/before"
    picture error-damaged-stored "main=Quillmark v1.1 Beta" click 'prompt=C:\dest' see-box picture \
      "errorbox=Compression error" ready close exit=0
    # The five files whole before big.txt's damage are not left either, nor
    # the folder made for them.
    check_nothing_else '^$'
    ;;
  damaged-stored-over-installed)  # a stored install, then its next version with one stored bit flipped: all as installed
    # The installer of stored data works: the first version is installed.
    pack --store "$T/app.bva" "${FIXTURE_MEMBERS[@]}"
    make_installer "$T/app.bva"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\good' no-window exit=0
    expect_restored "$C/good" fail
    next_archive --store
    make_installer "$T/next.bva"
    damage_stored "$C/inst/setup.exe" 'line 2000 of' src/data/big.txt
    cp "$LINK_UNIX" "$T/link-before"
    snapshot >"$T/before"
    # Through the window and silently: every file of the next version but
    # big.txt is whole, and none of them may replace the installed one.
    robot run 'C:\inst\setup.exe' "main=Quillmark v1.1 Beta" click 'prompt=C:\good' \
      "errorbox=Compression error" ready close exit=0
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\good' no-window exit=1
    cmp -s "$LINK_UNIX" "$T/link-before" || fail "the shortcut was changed"
    expect_link 'C:\good\quillmark.exe' 'C:\good\quillmark.ico' 'C:\good'
    expect_restored "$C/good" fail
    check_nothing_else '^$'
    ;;
  bad-switch)  # command lines the installer does not understand: exit 2, nothing shown or written
    full_archive
    make_installer "$T/app.bva"
    snapshot >"$T/before"
    for args in '/X' '/D=C:\dest' '/S junk' '/S /D=' '/S /?' 'S' '/S /D=reldest' '/S /D=C:' \
      '/S /D=C:dest' '/S /D=\dest' '/S "/D=reldest"' '/S /D=C:\a"b' '/S "/D=C:\dest" /S'; do
      robot run 'C:\inst\setup.exe' "--args=$args" no-window exit=2
    done
    check_nothing_else '^$'
    ;;
  usage)  # /? shows the usage box and nothing else
    full_archive
    make_installer "$T/app.bva"
    snapshot >"$T/before"
    usage=$'Usage: setup [/S [/D=folder]]\n\n/S\tinstalls without showing the window or any message\n'
    usage+=$'/D=folder\twith /S: the full path of the folder to install into (C:\\... or \\\\server\\share\\...); the last argument, spaces allowed, quotes optional\n'
    usage+=$'/?\tshows this text\n\nExit codes: 0 installed, 1 failed, 2 command line not understood.'
    robot run 'C:\inst\setup.exe' '--args=/?' no-main "box=$usage" exit=0
    check_nothing_else '^$'
    ;;
  killed-install)  # an install killed part-way, then run again: one version whole, nothing of ours left
    # Some 1,500 files and 30 MB: long enough a run that each moment below can be caught.
    version_installers 1500 20
    t0=$(date +%s%N)
    silent_install v1 || fail "v1: exit $?"
    v1_ms=$((($(date +%s%N) - t0) / 1000000))
    expect_version v1 "v1 installed"
    ((failures == 0)) || fail "v1 was not installed"
    cp -a "$C/dest" "$T/installed-v1"
    # Each round from v1 installed: v2 killed at a moment, then the round's version run again,
    # which must end with that version whole (the old one, or the new one) and no name of ours,
    # whatever the kill left. The fixed delay, half the time v1's install took here, catches
    # whatever the run is doing by then on this machine.
    rounds=('while its temporaries are written|ours|v2'
      'while its files are put in place|placed|v2'
      'once all the sampled files are in place|all-placed|v1'
      "after $((v1_ms / 2)) ms|$((v1_ms / 2000)).$(printf %03d $((v1_ms / 2 % 1000)))|v2")
    echo "v1 installed in $v1_ms ms"
    for round in "${rounds[@]}"; do
      IFS='|' read -r moment when again <<<"$round"
      rm -rf "$C/dest" && cp -a "$T/installed-v1" "$C/dest"
      t0=$SECONDS
      if kill_install v2 "$when"; then
        echo "v2 killed $moment ($((SECONDS - t0)) s) left: $(what_is_left)"
        # The names of ours, numbers taken out: how many of each kind.
        find "$C/dest" -mindepth 1 -path '*/.bv*' -printf '%y %P\n' |
          sed -E 's/[0-9a-f]{16}/<hex>/; s/[0-9]+$/<n>/' | sort | uniq -c | sed 's/^/  /'
      elif [[ $when =~ ^[0-9.]+$ ]]; then
        # Not caught this time on this machine: its run again is still checked.
        echo "v2 ended before $moment, left: $(what_is_left)"
      else
        bad "v2 to be killed $moment: it ended first, and left: $(what_is_left)"
        continue
      fi
      rc=0
      silent_install "$again" || rc=$?
      ((rc == 0)) || bad "v2 killed $moment, $again run again: exit $rc"
      expect_version "$again" "v2 killed $moment, $again run again"
      echo "  $again run again (the round took $((SECONDS - t0)) s) left: $(what_is_left)"
    done
    ((failures == 0)) || fail "$failures check(s) failed"
    ;;
  file-in-use)  # files of the install in use: exit 1, the install as it was; released, the next run installs whole
    version_installers 20 4 "$BV_WIN64_DIR/app/robot/bv_e2e_holder.exe"
    cp "$BV_WIN64_DIR/app/robot/bv_e2e_holder.exe" "$C/work/holder.exe"
    silent_install v1 || fail "v1: exit $?"
    expect_version v1 "v1 installed"
    ((failures == 0)) || fail "v1 was not installed"
    cp -a "$C/dest" "$T/installed-v1"
    # Each case: the program that holds, its files and how, the name the failure must give.
    cases=('the program running|C:\dest\holder.exe||holder.exe'
      'a file held with share mode 0|C:\work\holder.exe|C:\dest\f0007.txt=none|f0007.txt'
      'a file held with FILE_SHARE_READ|C:\work\holder.exe|C:\dest\f0013.txt=read|f0013.txt')
    for c in "${cases[@]}"; do
      IFS='|' read -r what holder held name <<<"$c"
      rm -rf "$C/dest" && cp -a "$T/installed-v1" "$C/dest"
      rm -f "$C/work/ready" "$C/work/release"
      # shellcheck disable=SC2086 # no file held: no argument
      "$WINE" "$holder" 'C:\work\ready' 'C:\work\release' $held >"$T/holder.log" 2>&1 &
      holder_pid=$!
      for ((i = 0; i < 1200; i++)); do
        [[ -e $C/work/ready ]] || ! kill -0 "$holder_pid" 2>/dev/null && break
        sleep 0.1
      done
      [[ -e $C/work/ready ]] || fail "$what: the holder did not start: $(tr -d '\r' <"$T/holder.log")"
      rc=0
      silent_install v2 || rc=$?
      ((rc == 1)) || bad "$what: v2 exits $rc, not 1"
      # While the file is held, what the run kept aside of it may not go yet (Windows refuses
      # to remove a name of a file in use): names of ours may stay until the next run.
      expect_version v1 "$what: v2 failed" ours
      # Silently only the exit code can tell; the window's error box must name the file.
      (cd "$C/work" && timeout 300 "$WINE" robot.exe run 'C:\inst\v2.exe' "main=Quillmark v2.0" \
        click 'prompt=C:\dest' "errorbox-holds=$name" ready close exit=0) >"$T/robot.log" 2>&1 ||
        bad "$what: through the window: $(tr -d '\r' <"$T/robot.log" | grep -v '^ok ' | head -5)"
      expect_version v1 "$what: v2 failed through the window" ours
      echo "$what: v2 exit $rc; left: $(what_is_left)"
      touch "$C/work/release"
      wait "$holder_pid" || fail "$what: the holder failed: $(tr -d '\r' <"$T/holder.log")"
      rc=0
      silent_install v2 || rc=$?
      ((rc == 0)) || bad "$what, released: v2 exits $rc"
      expect_version v2 "$what, released: v2 run again"
    done
    ((failures == 0)) || fail "$failures check(s) failed"
    ;;
  uninstall-silent)  # install with an uninstaller, add a user file, uninstall /S: the user file stays; the rest, the shortcut and the key go
    full_archive
    make_installer "$T/app.bva" --uninstall --publisher "Orlenta Software"
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=0
    expect_files "$C/dest" "${INSTALLED[@]}" "${UNINSTALLER[@]}"
    # The uninstaller is the installer's program alone: no archive after it.
    cmp -s <(head -c "$(stat -c %s "$C/dest/uninstall.exe")" "$C/inst/setup.exe") "$C/dest/uninstall.exe" ||
      fail "uninstall.exe is not the installer's program"
    (($(stat -c %s "$C/dest/uninstall.exe") == $(stat -c %s "$BV_WIN64_DIR/app/brimvault_stub.exe"))) ||
      fail "uninstall.exe carries more than the program"
    expect_key "1.1 Beta" "Orlenta Software"
    expect_link 'C:\dest\quillmark.exe' 'C:\dest\quillmark.ico' 'C:\dest'
    printf 'my notes\r\n' >"$C/dest/mine.txt"
    mkdir "$C/dest/my folder"
    robot run 'C:\dest\uninstall.exe' '--args=/S' no-window exit=0
    wait_gone "$C/dest/uninstall.exe"
    expect_files "$C/dest" mine.txt "my folder"
    [[ -e $LINK_UNIX ]] && fail "the shortcut was left"
    [[ -z $(uninstall_key) ]] || fail "the key was left: $(uninstall_key)"
    check_nothing_else "^d prefix/drive_c/dest(/my folder)?\$|^f prefix/drive_c/dest/mine\\.txt\$|$UNINSTALL_COPY"
    # Without the user's files the folder goes too.
    rm -rf "$C/dest"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=0
    robot run 'C:\dest\uninstall.exe' '--args=/s' no-window exit=0
    wait_gone "$C/dest"
    [[ -e $LINK_UNIX ]] && fail "the shortcut was left"
    # The uninstaller takes /S alone.
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=0
    robot run 'C:\dest\uninstall.exe' '--args=/S /D=C:\x' no-window exit=2
    robot run 'C:\dest\uninstall.exe' '--args=/X' no-window exit=2
    usage=$'Usage: uninstall [/S]\n\nRemoves what the installer put in this folder, after asking; files changed since stay.\n\n'
    usage+=$'/S\tremoves it without asking and without any message\n/?\tshows this text\n\n'
    usage+=$'Exit codes: 0 removed, 1 not all of it removed, 2 command line not understood.'
    robot run 'C:\dest\uninstall.exe' '--args=/?' no-main "box=$usage" exit=0
    expect_files "$C/dest" "${INSTALLED[@]}" "${UNINSTALLER[@]}"
    ;;
  uninstall-changed)  # a file changed after the install stays and is named (exit 1), the record names what remains; once it is gone a second run finishes
    full_archive
    make_installer "$T/app.bva" --uninstall
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=0
    expect_key "1.1 Beta"
    printf 'edited\r\n' >>"$C/dest/readme.txt"
    touch -d "2001-01-01 00:00:00 UTC" "$C/dest/notes.txt"  # same bytes, another time
    snapshot >"$T/before"
    robot run 'C:\dest\uninstall.exe' '--args=/S' no-window exit=1
    expect_files "$C/dest" readme.txt notes.txt "${UNINSTALLER[@]}"
    # The record names what remains, and only that.
    grep -qa 'readme\.txt' "$C/dest/uninstall.dat" && grep -qa 'notes\.txt' "$C/dest/uninstall.dat" ||
      fail "the record does not name what remains"
    grep -qaE 'big\.txt|quillmark' "$C/dest/uninstall.dat" && fail "the record names what is gone"
    [[ -e $LINK_UNIX ]] && fail "the shortcut was left"
    [[ -n $(uninstall_key) ]] || fail "the key went with files left"
    # The window names them.
    robot run 'C:\dest\uninstall.exe' no-main "yes=$REMOVE_QUESTION" \
      "errorbox-holds=readme.txt (changed since it was installed)" exit=1
    rm "$C/dest/readme.txt" "$C/dest/notes.txt"
    robot run 'C:\dest\uninstall.exe' '--args=/S' no-window exit=0
    wait_gone "$C/dest"
    [[ -z $(uninstall_key) ]] || fail "the key was left: $(uninstall_key)"
    check_nothing_else "$UNINSTALL_COPY"
    ;;
  uninstall-in-use)  # a file in use cannot go: exit 1, it and the key stay, the record names it; released, a second run finishes
    full_archive
    make_installer "$T/app.bva" --uninstall
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=0
    cp "$BV_WIN64_DIR/app/robot/bv_e2e_holder.exe" "$C/work/holder.exe"
    "$WINE" 'C:\work\holder.exe' 'C:\work\ready' 'C:\work\release' 'C:\dest\big.txt=read' >"$T/holder.log" 2>&1 &
    holder_pid=$!
    for ((i = 0; i < 1200; i++)); do
      [[ -e $C/work/ready ]] || ! kill -0 "$holder_pid" 2>/dev/null && break
      sleep 0.1
    done
    [[ -e $C/work/ready ]] || fail "the holder did not start: $(tr -d '\r' <"$T/holder.log")"
    robot run 'C:\dest\uninstall.exe' '--args=/S' no-window exit=1
    expect_files "$C/dest" big.txt "${UNINSTALLER[@]}"
    grep -qa 'big\.txt' "$C/dest/uninstall.dat" || fail "the record does not name big.txt"
    grep -qaE 'readme\.txt|quillmark' "$C/dest/uninstall.dat" && fail "the record names what is gone"
    [[ -n $(uninstall_key) ]] || fail "the key went with a file left"
    robot run 'C:\dest\uninstall.exe' no-main "yes=$REMOVE_QUESTION" "errorbox-holds=big.txt: " exit=1
    touch "$C/work/release"
    wait "$holder_pid" || fail "the holder failed: $(tr -d '\r' <"$T/holder.log")"
    robot run 'C:\dest\uninstall.exe' '--args=/S' no-window exit=0
    wait_gone "$C/dest"
    [[ -z $(uninstall_key) ]] || fail "the key was left: $(uninstall_key)"
    ;;
  uninstall-window)  # the confirmation box (a picture): No removes nothing; Yes removes it all and says so
    full_archive
    make_installer "$T/app.bva" --uninstall
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=0
    robot run 'C:\dest\uninstall.exe' no-main "no=$REMOVE_QUESTION" exit=0
    expect_files "$C/dest" "${INSTALLED[@]}" "${UNINSTALLER[@]}"
    [[ -n $(uninstall_key) ]] || fail "the key went"
    PICTURE_EXE='C:\dest\uninstall.exe' picture uninstall-confirm no-main see-box picture \
      "yes=$REMOVE_QUESTION" "box=Quillmark was removed."
    wait_gone "$C/dest"
    [[ -e $LINK_UNIX ]] && fail "the shortcut was left"
    [[ -z $(uninstall_key) ]] || fail "the key was left: $(uninstall_key)"
    ;;
  uninstall-all-options)  # folders kept, the Start-menu shortcut, the per-user folder and the uninstaller together; the uninstall removes the folders the install made and both shortcuts
    full_archive
    make_installer "$T/app.bva" --keep-folders --start-menu --per-user --uninstall
    snapshot >"$T/before"
    robot run 'C:\inst\setup.exe' '--args=/S' no-window exit=0
    user=$(whoami)
    dest="$C/users/$user/AppData/Local/Programs/Quillmark"
    start_link="$C/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quillmark.lnk"
    [[ -f $dest/uninstall.exe && -f $dest/uninstall.dat ]] || fail "no uninstaller in $dest: $(ls -A "$dest" 2>&1)"
    [[ -n $(find "$dest" -mindepth 2 -type f -print -quit) ]] || fail "no folder kept: $(ls -A "$dest")"
    [[ -f $LINK_UNIX && -f $start_link ]] || fail "a shortcut is missing"
    [[ $(uninstall_key) == *"InstallLocation=C:\\users\\$user\\AppData\\Local\\Programs\\Quillmark"* ]] ||
      fail "the key: $(uninstall_key)"
    robot run "C:\\users\\$user\\AppData\\Local\\Programs\\Quillmark\\uninstall.exe" '--args=/S' no-window exit=0
    wait_gone "$dest"
    [[ -e $LINK_UNIX || -e $start_link ]] && fail "a shortcut was left"
    [[ -z $(uninstall_key) ]] || fail "the key was left: $(uninstall_key)"
    # Programs (made by the install, when it was not there) is not the
    # install's folder: it stays.
    check_nothing_else "^d prefix/drive_c/users/[^/]+/AppData/Local/Programs\$|$UNINSTALL_COPY"
    ;;
  uninstall-upgrade)  # v1, then v2 over it (failed: what v2 no longer ships is back; whole: key and record updated, that goes when unchanged), then the uninstall
    full_archive
    make_installer "$T/app.bva" --uninstall
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=0
    # v2: other bytes for the same names, but neither notes.txt nor big.txt,
    # and a new file. big.txt was changed by the user: it stays, theirs.
    mkdir -p "$T/v2"
    members=()
    for m in "${FIXTURE_MEMBERS[@]}"; do
      name=${m%%=*} file=${m#*=}
      [[ $file == */notes.txt || $file == */big.txt ]] && continue
      { cat "$file"; printf 'version 2\r\n'; } >"$T/v2/${file##*/}"
      members+=("$name=$T/v2/${file##*/}")
    done
    printf 'new in 2\r\n' >"$T/v2/new.txt"
    members+=('X:\src\new.txt'="$T/v2/new.txt")
    pack "$T/v2.bva" "${members[@]}"
    printf 'mine now\r\n' >>"$C/dest/big.txt"
    VERSION=2.0 make_installer "$T/v2.bva" --uninstall --publisher Orlenta
    # v2 failing while its files are put in place (a folder at a name it
    # ships) takes its removals back with them: notes.txt stands, v1's.
    mkdir -p "$C/dest/new.txt/x"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=1
    cmp -s "$T/fixture/notes.txt" "$C/dest/notes.txt" || fail "notes.txt did not come back"
    cmp -s "$T/fixture/readme.txt" "$C/dest/readme.txt" || fail "readme.txt is not v1's"
    rm -r "$C/dest/new.txt"
    robot run 'C:\inst\setup.exe' '--args=/S /D=C:\dest' no-window exit=0
    [[ -e $C/dest/notes.txt ]] && fail "notes.txt, no longer shipped, stays"
    expect_files "$C/dest" readme.txt quillmark.exe quillmark.ico dup.txt new.txt big.txt "${UNINSTALLER[@]}"
    cmp -s "$T/v2/readme.txt" "$C/dest/readme.txt" || fail "readme.txt is not v2's"
    # The key as v2's, its size without the user's big.txt.
    mv "$C/dest/big.txt" "$T/big.txt"
    expect_key 2.0 Orlenta
    mv "$T/big.txt" "$C/dest/big.txt"
    robot run 'C:\dest\uninstall.exe' '--args=/S' no-window exit=0
    wait_gone "$C/dest/uninstall.exe"
    expect_files "$C/dest" big.txt
    [[ -e $LINK_UNIX ]] && fail "the shortcut was left"
    [[ -z $(uninstall_key) ]] || fail "the key was left: $(uninstall_key)"
    ;;
  *)
    fail "unknown scenario"
    ;;
esac
echo "PASS [$scenario]"

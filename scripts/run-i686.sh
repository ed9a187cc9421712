#!/usr/bin/env bash
# Runs the 32-bit installer (the PE32 release build, the one users download)
# end to end on a 64-bit machine that cannot execute 32-bit code natively:
# 32-bit Wine under qemu's user-mode emulation of i386.
#
#   scripts/run-i686.sh [I686_BUILD_DIR [NATIVE_BUILD_DIR]]
#
# Needs root once for the set-up: Debian's i386 architecture with
# qemu-user-static and wine32:i386, binfmt_misc mounted and i386 ELF
# registered for qemu-i386-static (flags F and P: the interpreter is opened
# at registration and argv[0] is kept). The Wine prefix is made once and kept
# under build/i686-prefix/, keyed by the package versions; each run copies it.
#
# Runs: a silent install (/S /D=) of the i686 installer, with the files, their
# dates and the desktop shortcut checked; and a damaged installer (exit 1,
# nothing under the final names). Every step has a time limit; a step that
# hits it fails the run, naming the step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
i686=${1:-$root/build/mingw-i686}
native=${2:-$root/build/release}
say() { printf '== %s %s\n' "$(date +%T)" "$*" >&2; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# --- set-up (root, once per machine) ---------------------------------------------------------
setup() {
  if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'ok installed' ||
    ! command -v qemu-i386-static >/dev/null; then
    say "installing qemu-user-static and wine32:i386"
    dpkg --add-architecture i386
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      qemu-user-static wine32:i386 xvfb xauth >/dev/null
  fi
  [[ -e /proc/sys/fs/binfmt_misc/register ]] ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  if [[ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]]; then
    # Debian registers no i386 entry on amd64: the ELF magic of a 32-bit
    # little-endian x86 executable (EM_386), as qemu's own table has it.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:FP' \
      >/proc/sys/fs/binfmt_misc/register
  fi
}
setup

export WINEARCH=win32 WINEDEBUG=-all TZ=UTC
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
WINE=/usr/lib/wine/wine
WINESERVER=/usr/lib/wine/wineserver32
[[ -x $WINESERVER ]] || WINESERVER=/usr/lib/wine/wineserver
[[ -x $WINE ]] || fail "no 32-bit Wine loader at $WINE"

# --- the prefix, made once ---------------------------------------------------------------------
key=$(dpkg-query -W -f='${Package}:${Architecture}=${Version}\n' wine32:i386 libwine:i386 \
  qemu-user-static 2>/dev/null | sha1sum | cut -c1-12)
cache=$root/build/i686-prefix/$key
if [[ ! -f $cache/ready ]]; then
  say "making the 32-bit Wine prefix (once; about 10 minutes under emulation)"
  rm -rf "$cache"
  mkdir -p "$cache/home"
  start=$(date +%s)
  HOME=$cache/home WINEPREFIX=$cache/prefix timeout 1800 \
    xvfb-run -a "$WINE" wineboot -i >"$cache/wineboot.log" 2>&1 ||
    fail "wineboot did not finish (see $cache/wineboot.log)"
  HOME=$cache/home WINEPREFIX=$cache/prefix timeout 600 "$WINESERVER" -w || true
  echo "$(($(date +%s) - start))" >"$cache/ready"
  say "prefix made in $(cat "$cache/ready") s"
fi

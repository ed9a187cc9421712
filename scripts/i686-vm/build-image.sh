#!/bin/sh
# Job of the one boot that finishes the system image: debootstrap's second
# stage (the host cannot run i386 programs, so only the first stage ran
# there), then a 32-bit Wine prefix made once, so each test run starts from
# it instead of spending minutes in wineboot.
# shellcheck source=guest-lib.sh
. /io/guest-lib.sh
set -u
run() {
  # Done already when a boot before failed later on.
  if [ -d /debootstrap ]; then
    step second-stage 4800 /debootstrap/debootstrap --second-stage || return 1
    mount_system
  fi
  apt-get clean
  rm -rf /var/lib/apt/lists/* /var/cache/apt/*.bin
  dpkg-query -W -f='${Package}:${Architecture}=${Version}\n' wine32 libwine xvfb libc6 >/io/out/versions
  export HOME=/root WINEPREFIX=/root/.wine WINEARCH=win32 WINEDEBUG=-all TZ=UTC
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export WINESERVER=/usr/lib/wine/wineserver32
  step wineboot 1800 xvfb-run -a -s "-screen 0 1024x768x24" /usr/lib/wine/wine wineboot -i || return 1
  step wineserver-wait 300 "$WINESERVER" -w || return 1
  # A fresh prefix, unlike Windows, does not tie ".txt" to its text editor;
  # the installer's readme is opened through that association.
  step reg-txt 600 xvfb-run -a /usr/lib/wine/wine reg add 'HKCR\.txt' /ve /d txtfile /f || return 1
  step wineserver-wait2 300 "$WINESERVER" -w || return 1
  du -shx /root/.wine / || true
}
rc=0
run || rc=$?
finish $rc

#!/bin/sh
# Job of a test run, on an overlay of the finished image: the installers the
# host made (/io/in) run under 32-bit Wine, each scenario driven by the robot
# (but the killed install, which the job starts and kills itself), and what
# each left behind is copied to /io/out/SCENARIO for the host to
# check: the robot's exit code (it checks the windows and the installer's exit
# code itself), the files under the prefix and HOME before and after, the
# destination folder (with its dates) and the shortcut's fields; for the
# uninstaller, the registry key too.
# shellcheck source=guest-lib.sh
. /io/guest-lib.sh
set -u
export HOME=/root WINEPREFIX=/root/.wine WINEARCH=win32 WINEDEBUG=-all TZ=UTC DISPLAY=:7
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINESERVER=/usr/lib/wine/wineserver32
WINE=/usr/lib/wine/wine
C=$WINEPREFIX/drive_c
# Wine's desktop folder is HOME when HOME has no Desktop folder.
LINK_UNIX=$HOME/Quillmark.lnk
LINK_WIN='C:\users\root\Desktop\Quillmark.lnk'
COMPLETION="Quillmark extraction was completed. You can click on the Quillmark icon on the desktop to execute it"

# The Wine server's own registry files (and the temporaries it saves them
# through, at moments of its own choosing) are not the installer's doing.
snapshot() {
  (cd / && find root -printf '%y %p\n' |
    grep -v -E '^f root/\.wine/[a-z]+\.reg$|^f root/\.wine/reg[0-9a-f]+\.tmp$|^f root/\.wine/\.update-timestamp$' | sort)
}

# scenario NAME INSTALLER DEST_UNIX ROBOT_ARGS...
scenario() {
  name=$1 installer=$2 dest=$3
  shift 3
  o=/io/out/$name
  mkdir -p "$o"
  rm -f "$LINK_UNIX"
  cp "/io/in/$installer" "$C/inst/setup.exe"
  snapshot >"$o/before"
  # sh has no local variables: this name is the scenario's alone.
  robot_rc=0
  step "$name" 240 "$WINE" robot.exe run 'C:\inst\setup.exe' "$@" >"$o/robot.txt" 2>&1 || robot_rc=$?
  echo "$robot_rc" >"$o/rc"
  snapshot >"$o/after"
  ls -A "$C/inst" >"$o/inst"
  [ -d "$dest" ] && cp -a "$dest" "$o/dest"
  if [ -f "$LINK_UNIX" ]; then
    step "$name-lnk" 60 "$WINE" robot.exe lnk "$LINK_WIN" >"$o/link" 2>&1 || echo "$?" >"$o/link-rc"
  fi
  return 0
}

# manifest DIR OUT: what DIR holds, as versions.sh's bv_manifest reads it on the host: find's
# listing (OUT.list) and md5sum's sums (OUT.sums), both made in DIR.
manifest() {
  (cd "$1" && find . -mindepth 1 -printf '%y %P %s %T@\n' >"$2.list" &&
    find . -type f -exec md5sum {} + >"$2.sums")
}

# killed: v1 of the many-file application installed silently into C:\kill, then v2 run
# silently and killed (SIGKILL) half as long after its start as v1's install took, which
# stops it part-way on any machine (it has more to do than v1 had); then v2 run again. What
# the folder holds after the kill and after the run again goes to the host (manifest), with
# each exit code (the kill's 137 shows it came before the installer ended).
killed() {
  o=/io/out/killed
  mkdir -p "$o" "$C/kinst"
  cp /io/in/v1.exe /io/in/v2.exe "$C/kinst/"
  t0=$(date +%s%N)
  rc=0
  step killed-v1 900 "$WINE" 'C:\kinst\v1.exe' /S '/D=C:\kill' >>"$o/wine.log" 2>&1 || rc=$?
  echo "$rc" >"$o/rc-v1"
  ms=$((($(date +%s%N) - t0) / 1000000 / 2))
  echo "$ms" >"$o/kill-ms"
  say "killing v2 $ms ms after its start"
  "$WINE" 'C:\kinst\v2.exe' /S '/D=C:\kill' >>"$o/wine.log" 2>&1 &
  pid=$!
  sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null
  rc=0
  wait "$pid" || rc=$?
  echo "$rc" >"$o/rc-killed"
  # The process killed was the installer itself, not a launcher that left it running.
  grep -l 'kinst' /proc/[0-9]*/cmdline >"$o/alive" 2>/dev/null || true
  manifest "$C/kill" "$o/killed"
  rc=0
  step killed-again 900 "$WINE" 'C:\kinst\v2.exe' /S '/D=C:\kill' >>"$o/wine.log" 2>&1 || rc=$?
  echo "$rc" >"$o/rc-again"
  manifest "$C/kill" "$o/again"
}

# uninstall: the installer with --keep-folders --uninstall run silently into C:\un, then its
# uninstaller silently; what the folder held, the key before and after, and the prefix
# before and after go to the host.
uninstall() {
  o=/io/out/uninstall
  mkdir -p "$o"
  rm -f "$LINK_UNIX"
  cp /io/in/setup-uninstall.exe "$C/inst/setup.exe"
  key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmark'
  snapshot >"$o/before"
  rc=0
  step uninstall-install 240 "$WINE" robot.exe run 'C:\inst\setup.exe' '--args=/S /D=C:\un' no-window \
    exit=0 >"$o/robot.txt" 2>&1 || rc=$?
  echo "$rc" >"$o/rc-install"
  [ -d "$C/un" ] && (cd "$C/un" && find . -mindepth 1 -printf '%y %P\n' | sort) >"$o/installed"
  step uninstall-key 60 "$WINE" reg query "$key" >"$o/key" 2>&1 || true
  [ -f "$LINK_UNIX" ] && echo made >"$o/link-made"
  rc=0
  step uninstall-remove 240 "$WINE" robot.exe run 'C:\un\uninstall.exe' '--args=/S' no-window exit=0 \
    >>"$o/robot.txt" 2>&1 || rc=$?
  echo "$rc" >"$o/rc-uninstall"
  # The uninstaller's copy in the temporary folder removes it and the folder once it ended.
  i=0
  while [ -e "$C/un" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  step uninstall-key-after 60 "$WINE" reg query "$key" >"$o/key-after" 2>&1 || true
  snapshot >"$o/after"
  ls -A "$C/inst" >"$o/inst"
  [ -f "$LINK_UNIX" ] && echo left >"$o/link-left"
  return 0
}

run() {
  say "machine: $(uname -m), $(dpkg-query -W -f='${Package}:${Architecture} ${Version}' wine32)"
  Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >/io/out/xvfb.log 2>&1 &
  i=0
  while [ ! -S /tmp/.X11-unix/X7 ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
  [ -S /tmp/.X11-unix/X7 ] || { say "Xvfb did not start"; return 1; }
  # One Wine server for the whole run: each program then starts without
  # loading the prefix again.
  step wineserver 300 "$WINESERVER" -p || return 1
  mkdir -p "$C/inst" "$C/work"
  cp /io/in/robot.exe "$C/work/robot.exe"
  cd "$C/work" || return 1
  scenario silent setup.exe "$C/dest" '--args=/S /D=C:\dest' no-window exit=0
  scenario silent-damaged setup-damaged.exe "$C/bad" '--args=/S /D=C:\bad' no-window exit=1
  scenario silent-damaged-stored setup-damaged-stored.exe "$C/badstored" '--args=/S /D=C:\badstored' \
    no-window exit=1
  if [ -f /io/in/gui ]; then
    # shellcheck disable=SC1003 # a folder name ending in a backslash
    scenario gui setup.exe "$C/gui" "main=Quillmark v1.1 Beta" click 'prompt=C:\gui\' \
      "box=$COMPLETION" readme exit=0
    scenario gui-damaged setup-damaged.exe "$C/guibad" "main=Quillmark v1.1 Beta" click \
      'prompt=C:\guibad' "errorbox=Compression error" ready close exit=0
  fi
  uninstall
  killed
  step wineserver-end 120 "$WINESERVER" -k || true
}
rc=0
run || rc=$?
finish $rc

#!/usr/bin/env bash
# in-xvfb.sh COMMAND [ARG...]: runs COMMAND with DISPLAY set to an Xvfb
# server of its own (1024x768, 24 bits, no TCP, a cookie of its own), and
# ends the server after it. The exit code is COMMAND's.
#
# The server picks its display number itself (-displayfd), taking the lock
# as it goes. `xvfb-run -a` guesses a number from the lock files present
# before its server starts, so runs starting together on a busy machine can
# pick the same one: the loser's programs then talk to the winner's server
# and die with it, silently, when that run ends.
set -euo pipefail
(($#)) || { echo "usage: in-xvfb.sh COMMAND [ARG...]" >&2; exit 2; }

dir=$(mktemp -d /tmp/bv-xvfb.XXXXXX)
server=
cleanup() {
  if [[ -n $server ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cookie=$(mcookie)
# The server accepts every cookie its file holds, whatever display an entry
# names; the clients' entry is written once the number is known.
: >"$dir/server-auth"
: >"$dir/auth"
xauth -q -f "$dir/server-auth" add :0 . "$cookie"
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -auth "$dir/server-auth" \
  3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
server=$!
# The number arrives when the server accepts connections; an end of file
# first means it did not start.
number=
read -r -t 120 number <"$dir/display" || true
if [[ ! $number =~ ^[0-9]+$ ]]; then
  echo "in-xvfb.sh: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$number XAUTHORITY=$dir/auth
xauth -q add "$DISPLAY" . "$cookie"
status=0
"$@" || status=$?
exit "$status"

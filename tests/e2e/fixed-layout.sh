#!/usr/bin/env bash
# fixed-layout.sh COMMAND [ARG...]: runs COMMAND, and every program it
# starts, with the address space laid out the same way each time (setarch
# -R), where the machine allows it. The exit code is COMMAND's.
#
# Wine maps a few fixed addresses into every new process, the shared user
# data at 0x7ffe0000 among them. With the layout randomised, now and then
# something is already there and the process dies before any of its code
# runs: "failed to map the shared user data" (c0000018), and its parent's
# CreateProcess fails with ERROR_INTERNAL_ERROR (1359), or a program started
# from the shell ends without a word. With 45 prefixes each starting a
# program over and over, that was 1 start in some 6,000; with the fixed
# layout, none in 36,000. A run of all the scenarios at once starts
# thousands.
set -euo pipefail
(($#)) || { echo "usage: fixed-layout.sh COMMAND [ARG...]" >&2; exit 2; }
arch=$(uname -m)
if setarch "$arch" -R true 2>/dev/null; then
  exec setarch "$arch" -R "$@"
fi
# A container whose system call filter refuses the personality call.
echo "fixed-layout.sh: setarch -R is refused here, so Wine may now and then fail to start a program" >&2
exec "$@"

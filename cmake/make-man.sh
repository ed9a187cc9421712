#!/usr/bin/env bash
# Makes the man page brimvault(1) from its hand-written source: scdoc writes
# the roff (OUT.1, which the tests render), gzip -9n the page installed
# (OUT.1.gz: no file name or time in its header, the same bytes from every
# build). Each output appears whole or not at all.
# Usage: make-man.sh SCDOC GZIP SOURCE.scd OUT.1
set -euo pipefail
scdoc=$1 gzip=$2 src=$3 out=$4
"$scdoc" <"$src" >"$out.tmp"
"$gzip" -9n -c "$out.tmp" >"$out.gz.tmp"
mv "$out.tmp" "$out"
mv "$out.gz.tmp" "$out.gz"

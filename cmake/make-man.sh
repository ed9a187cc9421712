#!/usr/bin/env bash
# Makes the man page brimvault(1) from the tool's own help: help2man reads
# `brimvault --help` and `--version`, and every command's --help is added as
# a section of its own, so the page lists each option the build has.
# Usage: make-man.sh BRIMVAULT HELP2MAN INCLUDE.h2m OUT.1
set -euo pipefail
bv=$1 help2man=$2 include=$3 out=$4
extra=$(mktemp)
trap 'rm -f "$extra"' EXIT
cat "$include" >"$extra"
# roff: a backslash is written \e; a line may not start with a dot or a quote.
roff() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }
{
  echo "[COMMANDS]"
  for cmd in $("$bv" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p'); do
    echo ".SS $cmd"
    echo ".nf"
    "$bv" "$cmd" --help | roff
    echo ".fi"
  done
} >>"$extra"
# The version's first line only: the rest names library versions.
version=$("$bv" --version | head -n 1)
"$help2man" --no-info --section=1 --version-string="${version#brimvault }" --name="make, list, test and extract self-extracting Windows installers" \
  --include="$extra" --output="$out.tmp" "$bv"
mv "$out.tmp" "$out"

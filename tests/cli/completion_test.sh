#!/usr/bin/env bash
# The shell completions know what the tool knows: every command of --help,
# and every option of each command's --help, is offered by the bash
# completion and named in the zsh one. A new option fails this test until it
# is added to both. Usage: completion_test.sh path/to/brimvault COMPLETIONS-DIR
set -uo pipefail
BV=$1 DIR=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# shellcheck source=/dev/null
source "$DIR/brimvault.bash"
# complete WORD... : what bash offers for the last word.
complete_words() {
  COMP_WORDS=(brimvault "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _brimvault
  printf '%s\n' "${COMPREPLY[@]}"
}

commands=$("$BV" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
[ -n "$commands" ] || fail "no commands found in --help"
offered=$(complete_words "")
for cmd in $commands; do
  grep -qx "$cmd" <<<"$offered" || fail "bash does not offer the command $cmd"
  grep -q "'$cmd:" "$DIR/_brimvault" || fail "zsh does not describe the command $cmd"
  options=$("$BV" "$cmd" --help | grep -aoE '^ +(-[a-zA-Z],)?--[a-z][a-z-]*' | tr ',' '\n' | tr -d ' ')
  offered_opts=$(complete_words "$cmd" "-")
  for opt in $options; do
    grep -qx -- "$opt" <<<"$offered_opts" || fail "bash does not offer $cmd $opt"
    grep -q -- "$opt" "$DIR/_brimvault" || fail "zsh does not name $opt"
  done
done
# Values where the tool has a fixed set.
[ "$(complete_words extract --mode n | sort | tr '\n' ' ')" = "newer no-overwrite " ] ||
  fail "extract --mode n: $(complete_words extract --mode n)"
[ "$(complete_words make-installer --arch x | sort | tr '\n' ' ')" = "x64 x86 " ] || fail "--arch values"
if command -v zsh >/dev/null; then zsh -n "$DIR/_brimvault" || fail "zsh: the completion does not parse"; fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all completion tests passed"

#!/usr/bin/env bash
# The shell completions know what the tool knows: the files are what the
# tool makes of its own command table (`brimvault --completions SHELL`), and
# every command of --help, and every option of each command's --help, is
# offered by the bash completion and named in the zsh one.
# Usage: completion_test.sh path/to/brimvault COMPLETIONS-DIR
set -uo pipefail
BV=$1 DIR=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for shell in bash zsh; do
  file=$DIR/brimvault.bash && [ "$shell" = zsh ] && file=$DIR/_brimvault
  "$BV" --completions "$shell" | cmp -s - "$file" ||
    fail "$file is not what the tool makes: brimvault --completions $shell >$file"
done
"$BV" --completions fish >/dev/null 2>&1 && fail "--completions fish: made something"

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
# A flag takes no value: after extract -o comes SOURCE or a PATTERN, as after
# any other word; after make-installer -o, the installer's file name.
mkdir -p "${TMPDIR:-/tmp}/bv-completion.$$" && cd "${TMPDIR:-/tmp}/bv-completion.$$" || exit 1
mkdir -p folder && : >file
[ "$(complete_words extract -C "" | tr '\n' ' ')" = "folder " ] || fail "extract -C: $(complete_words extract -C "")"
[ "$(complete_words make-installer -o "" | sort | tr '\n' ' ')" = "file folder " ] || fail "make-installer -o: $(complete_words make-installer -o "")"
[ -z "$(complete_words extract --threads "")" ] || fail "extract --threads offers $(complete_words extract --threads "")"
cd - >/dev/null && rm -rf "${TMPDIR:-/tmp}/bv-completion.$$"
if command -v zsh >/dev/null; then zsh -n "$DIR/_brimvault" || fail "zsh: the completion does not parse"; fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all completion tests passed"

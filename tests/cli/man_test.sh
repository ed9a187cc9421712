#!/usr/bin/env bash
# The man page brimvault(1), written by hand, reads well on an 80-column
# terminal and keeps up with the tool. Rendered as `man` renders it at 80
# columns: groff warns of nothing and no line is wider than 80 columns; the
# page has its sections; every command of --help has a section of its own
# that names each option of that command's --help (or the options every
# command takes name it), typed as a user types it; EXIT STATUS names every
# exit code --help names. A new option or exit code fails this test until
# the page describes it.
# Usage: man_test.sh path/to/brimvault path/to/brimvault.1
set -uo pipefail
BV=$1 PAGE=$2
export LC_ALL=C.UTF-8
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ -s "$PAGE" ] || { echo "FAIL: no man page at $PAGE (the build makes it with scdoc)"; exit 1; }
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

# As a user sees it. Every warning groff has is asked for ("w": its "all"
# leaves out undefined macros); formatting is dropped (col) so that only
# the characters are measured.
MANWIDTH=80 man --warnings=w -l "$PAGE" 2>"$T/warnings" | col -bx >"$T/page"
[ -s "$T/page" ] || fail "man rendered nothing"
[ ! -s "$T/warnings" ] || fail "roff warnings: $(cat "$T/warnings")"
n=0
while IFS= read -r line; do
  n=$((n + 1))
  [ "${#line}" -le 80 ] || fail "line $n is ${#line} columns wide: $line"
done <"$T/page"

# The text of one section (a heading at the margin) or subsection (three
# columns in), up to the next heading.
section() {
  awk -v h="$1" '
    /^[^ ]/ || /^   [^ ]/ { inside = ($0 == h) ; next }
    inside' "$T/page"
}
for heading in NAME SYNOPSIS DESCRIPTION COMMANDS PATTERNS "EXIT STATUS" "THE INSTALLER" \
  EXAMPLES FILES "SEE ALSO"; do
  grep -qx "$heading" "$T/page" || fail "no section $heading"
done

common=$(section "   Options of every command")
[ -n "$common" ] || fail "no subsection for the options of every command"
commands=$("$BV" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
[ -n "$commands" ] || fail "no commands found in --help"
for cmd in $commands; do
  text=$(section "   $cmd")
  [ -n "$text" ] || { fail "no subsection for the command $cmd"; continue; }
  # Every option, short and long: "-C,-d,--directory DIR" gives three.
  options=$("$BV" "$cmd" --help | grep -aoE '^ +-[-a-zA-Z]+(,-[-a-zA-Z]+)*' | tr ',' '\n' |
    tr -d ' ')
  [ -n "$options" ] || fail "no options found in $cmd --help"
  for opt in $options; do
    pattern="(^|[^-a-z])$opt([^-a-z]|\$)"
    grep -qE -- "$pattern" <<<"$text" || grep -qE -- "$pattern" <<<"$common" ||
      fail "the page does not describe $cmd $opt"
  done
done

codes=$("$BV" --help | grep -aoE '(Exit codes:|,) [0-9]+ ' | grep -oE '[0-9]+')
[ -n "$codes" ] || fail "no exit codes found in --help"
status=$(section "EXIT STATUS")
for code in $codes; do
  grep -qE "^ +$code\$" <<<"$status" || fail "EXIT STATUS does not describe $code"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all man page tests passed"

#!/usr/bin/env bash
# Command-line tests: every case checks the exit code and what went to
# stdout and stderr. Usage: cli_test.sh path/to/brimvault
set -uo pipefail
BV=$(realpath "$1")
T=$(mktemp -d)
trap 'chmod -R u+w "$T"; rm -rf "$T"' EXIT
cd "$T"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run EXPECTED_RC CMD... : runs, keeps stdout in $T/out and stderr in $T/err
run() {
  local want=$1; shift
  "$@" >"$T/out" 2>"$T/err" </dev/null
  local rc=$?
  [ "$rc" -eq "$want" ] || fail "$* -> exit $rc, wanted $want (stderr: $(cat "$T/err"))"
}
expect_out() { diff -u <(printf '%s' "$1") "$T/out" >/dev/null || fail "stdout of last command: $(cat "$T/out") wanted: $1"; }
expect_err_has() { grep -qF -- "$1" "$T/err" || fail "stderr lacks '$1': $(cat "$T/err")"; }
expect_quiet_out() { [ ! -s "$T/out" ] || fail "unexpected stdout: $(cat "$T/out")"; }

# Same bytes and the same last-write times (DOS stamps keep two seconds).
same_tree() {
  diff -r "$1" "$2" >/dev/null || { fail "trees differ: $1 $2"; return; }
  (cd "$1" && find . -type f | sort) | while read -r f; do
    [ "$(stat -c %Y "$1/$f")" = "$(stat -c %Y "$2/$f")" ] || fail "date of $f differs"
  done
}

# --- a source tree with even-second dates -------------------------------------------
mkdir -p src/app/docs src/app/bin src/empty
printf 'hello\r\n' >src/app/readme.txt
head -c 300000 /dev/urandom >src/app/bin/noise.bin
yes 'a line of text that repeats itself' | head -c 200000 >src/app/docs/manual.txt
: >src/app/docs/zero.txt
head -c 16384 /dev/zero >src/app/bin/exact16k.bin
find src -type f -exec touch -d '2001-02-03 04:05:06' {} +
touch -d '1999-12-31 23:59:58' src/app/readme.txt

# --- round trips, every method, single and multi-volume -------------------------------
for method in deflate store lzrw1kh; do
  for vol in "" 100000; do
    name="rt-$method${vol:+-v}"
    args=(--method "$method" -q)
    [ -n "$vol" ] && args+=(--volume-size "$vol")
    run 0 "$BV" pack "$name.arc" src "${args[@]}"
    expect_quiet_out
    [ -n "$vol" ] && { [ -f "$name.002" ] || fail "$name: no second volume"; }
    run 0 "$BV" test "$name.arc"
    expect_out "5 files, 516391 bytes: no errors
"
    run 0 "$BV" extract "$name.arc" "out-$name"
    expect_quiet_out
    same_tree src/app "out-$name/src/app"
  done
done

# --- list -------------------------------------------------------------------------------------
run 0 "$BV" list rt-deflate.arc
expect_out "16384	2001-02-03 04:05:06	d:\\src\\app\\bin\\exact16k.bin
300000	2001-02-03 04:05:06	d:\\src\\app\\bin\\noise.bin
200000	2001-02-03 04:05:06	d:\\src\\app\\docs\\manual.txt
0	2001-02-03 04:05:06	d:\\src\\app\\docs\\zero.txt
7	1999-12-31 23:59:58	d:\\src\\app\\readme.txt
5 files, 516391 bytes
"
run 0 "$BV" list rt-lzrw1kh-v.arc
grep -q '^300000	' "$T/out" || fail "volume set lists the spanning file whole"
# In a pipe that closes early.
"$BV" list rt-deflate.arc | head -1 >/dev/null || fail "list into a closed pipe"

# --- flat extraction and modes --------------------------------------------------------------
run 0 "$BV" extract rt-deflate.arc flat --flat
[ "$(cd flat && ls | sort | tr '\n' ' ')" = "exact16k.bin manual.txt noise.bin readme.txt zero.txt " ] ||
  fail "flat layout: $(ls flat)"
printf 'mine' >flat/readme.txt
touch -d '2020-01-01' flat/readme.txt
run 0 "$BV" extract rt-deflate.arc flat --flat --mode newer
[ "$(cat flat/readme.txt)" = "mine" ] || fail "--mode newer replaced a newer file"
run 0 "$BV" extract rt-deflate.arc flat --flat --mode all
[ "$(cat flat/readme.txt)" = $'hello\r' ] || fail "--mode all kept the old file"
run 2 "$BV" extract rt-deflate.arc flat --mode sometimes
expect_err_has "--mode"

# --- usage ----------------------------------------------------------------------------------
run 2 "$BV"
run 2 "$BV" list
run 2 "$BV" frobnicate
run 0 "$BV" --help
grep -q 'extract' "$T/out" || fail "--help lists no commands"
run 0 "$BV" extract --help
grep -q -- '--flat' "$T/out" || fail "extract --help lacks --flat"
run 0 "$BV" --version
expect_out "brimvault 1.0.0
"

# --- archives written by hand -------------------------------------------------------------------
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
text() { le32 ${#1}; printf '%s' "$1"; }
{
  le32 4; printf 'demo'; le32 46; le32 3               # header: text, total, count
  text 'd:\h\stored.txt'; le32 685988933               # 3 July 2000, 11:34:10
  printf 'EC2\0'; le32 -5; printf 'abcde'; le32 0      # one stored chunk
  text 'd:\h\deflate.txt'; le32 539033600              # 1 January 1996
  printf 'EC2\0'; le32 13
  printf '\x78\x9c\xcb\x48\xcd\xc9\xc9\x07\x00\x06\x2c\x02\x15'; le32 0  # "hello"
  le32 -1                                              # filler record
  text 'd:\h\lzrw.txt'; le32 539033600
  printf 'ECS\0'; le32 16; le32 12                     # total, one 12-byte block
  printf '\x40\x18\x00\x61\x62\x63\x00\x33\x00\x00\x04\x7a'
  le32 0
} >hand.arc
run 0 "$BV" list hand.arc
expect_out "5	2000-07-03 11:34:10	d:\\h\\stored.txt
5	1996-01-01 00:00:00	d:\\h\\deflate.txt
29	1996-01-01 00:00:00	d:\\h\\lzrw.txt
3 files, 39 bytes
"
run 0 "$BV" extract hand.arc hand
[ "$(cat hand/h/stored.txt)" = abcde ] || fail "hand stored"
[ "$(cat hand/h/deflate.txt)" = hello ] || fail "hand deflate"
[ "$(cat hand/h/lzrw.txt)" = "abcabcabczzzzzzzzzzzzzzzzzzzz" ] || fail "hand lzrw"
[ "$(date -r hand/h/stored.txt '+%F %T')" = "2000-07-03 11:34:10" ] || fail "hand date"

# --- bad input ----------------------------------------------------------------------------------
head -c 100 rt-deflate.arc >cut.arc
run 3 "$BV" extract cut.arc badout
expect_err_has "Stream read error"
run 3 "$BV" list cut.arc
head -c 6 rt-deflate.arc >header.arc
run 3 "$BV" test header.arc
expect_err_has "Cannot read archive"
{ le32 0; le32 5; le32 1; text 'FILE:LIST'; le32 0; printf 'EC3\0'; le32 0; le32 0; } >sig.arc
run 3 "$BV" extract sig.arc badout
expect_err_has "Invalid archive type"
{ le32 0; le32 5; le32 1; text 'd:\a.txt'; le32 0; printf 'EC2\0'; le32 -70000; } >big.arc
run 1 "$BV" extract big.arc badout
expect_err_has "Invalid chunk length"
expect_err_has "Cannot read file"
{ le32 0; le32 5; le32 1; text 'd:\a.txt'; le32 0; printf 'EC2\0'; le32 13
  printf '\x78\x9c\xcb\x48\xcd\xc9\xc9\x07\x00\x06\x2c\x02\x16'; le32 0; le32 0; } >crc.arc
run 1 "$BV" extract crc.arc badout
expect_err_has "Compression error"
run 1 "$BV" test crc.arc
{ le32 0; le32 5; le32 2
  text 'd:\..\..\escaped.txt'; le32 0; printf 'EC2\0'; le32 -4; printf 'evil'; le32 0
  text 'd:\ok.txt'; le32 0; printf 'EC2\0'; le32 -2; printf 'ok'; le32 0; le32 0; } >climb.arc
mkdir -p jail/inner
run 1 "$BV" extract climb.arc jail/inner
expect_err_has "Unsafe file name"
[ "$(find jail -type f | sort | tr '\n' ' ')" = "jail/inner/ok.txt " ] || fail "climb: $(find jail)"
[ ! -e escaped.txt ] && [ ! -e jail/escaped.txt ] || fail "a file escaped"
# Flattened, a climbing name keeps only its last part, as the installer does.
run 0 "$BV" extract climb.arc jail/flat --flat
[ "$(find jail/flat -type f | sort | tr '\n' ' ')" = "jail/flat/escaped.txt jail/flat/ok.txt " ] ||
  fail "flat climb: $(find jail/flat)"

# --- volumes ------------------------------------------------------------------------------------
mkdir vols && cp rt-deflate-v.* vols/ && mv vols/rt-deflate-v.002 vols/elsewhere
run 1 "$BV" extract vols/rt-deflate-v.arc volout
expect_err_has "Please insert disk 2"
run 3 "$BV" list vols/rt-deflate-v.arc
expect_err_has "Missing volume"

# --- installers ---------------------------------------------------------------------------------
{ printf 'MZ fake program image ....'; cat hand.arc; le32 26; } >fake.exe
run 0 "$BV" list fake.exe
grep -q '3 files, 39 bytes' "$T/out" || fail "installer list"
run 0 "$BV" extract fake.exe inst
[ "$(cat inst/h/stored.txt)" = abcde ] || fail "installer extract"
{ printf 'MZ program'; cat hand.arc; le32 99999; } >badtrailer.exe
run 3 "$BV" extract badtrailer.exe inst2
expect_err_has "trailer points outside"
{ printf 'MZ program'; cat hand.arc; le32 -3; } >negtrailer.exe
run 3 "$BV" test negtrailer.exe

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all command-line tests passed"

#!/usr/bin/env bash
# Command-line tests: every case checks the exit code and what went to
# stdout and stderr. Usage: cli_test.sh path/to/brimvault
set -uo pipefail
BV=$(realpath "$1")
T=$(mktemp -d)
trap 'chmod -R u+w "$T"; rm -rf "$T"' EXIT
cd "$T" || exit 1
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
expect_err() { diff -u <(printf '%s' "$1") "$T/err" >/dev/null || fail "stderr of last command: $(cat "$T/err") wanted: $1"; }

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
# Only deflate chunks carry a checksum: with deflate, the zeros and the text
# compress (checked); the noise and the short readme are stored, the empty file
# has no chunk at all.
declare -A checked=([deflate]=2 [store]=0 [lzrw1kh]=0)
for method in deflate store lzrw1kh; do
  for vol in "" 100000; do
    name="rt-$method${vol:+-v}"
    args=(--method "$method" -q)
    [ -n "$vol" ] && args+=(--volume-size "$vol")
    run 0 "$BV" pack "$name.arc" src "${args[@]}"
    expect_quiet_out
    [ -n "$vol" ] && { [ -f "$name.002" ] || fail "$name: no second volume"; }
    run 0 "$BV" test "$name.arc"
    expect_out "5 files, 516391 bytes: no errors; ${checked[$method]} verified by checksum, $((5 - ${checked[$method]})) with no checksum in this format
"
    run 0 "$BV" extract "$name.arc" "out-$name"
    expect_quiet_out
    expect_err "brimvault: 5 files restored, 0 skipped, 0 failed
"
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
[ "$(cd flat && find . -type f | sort | tr '\n' ' ')" = "./exact16k.bin ./manual.txt ./noise.bin ./readme.txt ./zero.txt " ] ||
  fail "flat layout: $(ls flat)"
printf 'mine' >flat/readme.txt
touch -d '2020-01-01' flat/readme.txt
run 0 "$BV" extract rt-deflate.arc flat --flat --mode newer
[ "$(cat flat/readme.txt)" = "mine" ] || fail "--mode newer replaced a newer file"
expect_err "brimvault: 0 files restored, 5 skipped, 0 failed
"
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
le32() { printf '%b' "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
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
if [ -e escaped.txt ] || [ -e jail/escaped.txt ]; then fail "a file escaped"; fi
# Flattened, a climbing name keeps only its last part, as the installer does.
run 0 "$BV" extract climb.arc jail/flat --flat
[ "$(find jail/flat -type f | sort | tr '\n' ' ')" = "jail/flat/escaped.txt jail/flat/ok.txt " ] ||
  fail "flat climb: $(find jail/flat)"

# --- destinations that cannot take files --------------------------------------------------------
# Reported before any entry is read: one message, no closing line.
printf 'x' >plainfile
dest_cases=(
  "2|brimvault: DEST is empty|"
  "1|brimvault: \"plainfile\" is not a folder|plainfile"
  "1|brimvault: cannot create the folder \"plainfile/sub\"|plainfile/sub"
)
# /proc takes no new files, even from root; a read-only folder stops only others.
[ -d /proc/self ] && dest_cases+=("1|brimvault: cannot write in the folder \"/proc\"|/proc")
if [ "$(id -u)" -ne 0 ]; then
  mkdir locked && chmod 555 locked
  dest_cases+=("1|brimvault: cannot write in the folder \"locked\"|locked")
fi
for c in "${dest_cases[@]}"; do
  IFS='|' read -r code message dest <<<"$c"
  run "$code" "$BV" extract hand.arc "$dest"
  expect_err_has "$message"
  [ "$(wc -l <"$T/err")" -eq 1 ] || fail "extract to '$dest': $(cat "$T/err")"
  expect_quiet_out
done
[ "$(cat plainfile)" = x ] || fail "a file given as DEST was changed"

# --- a folder an entry needs cannot be made ---------------------------------------------------
# "a" is a file, so "a\b.txt" has no folder to go into: a failure, not a skip.
{ le32 0; le32 5; le32 2
  text 'd:\a'; le32 0; printf 'EC2\0'; le32 -1; printf 'A'; le32 0
  text 'd:\a\b.txt'; le32 0; printf 'EC2\0'; le32 -1; printf 'B'; le32 0; le32 0; } >nofolder.arc
run 1 "$BV" extract nofolder.arc nofolder
expect_err "brimvault: nofolder/a/b.txt: Cannot create folder \"nofolder/a\". A file is in the way
brimvault: Cannot read file
brimvault: 1 file restored, 0 skipped, 1 failed
"
run 1 "$BV" extract nofolder.arc nofolder-q -q
expect_err "brimvault: nofolder-q/a/b.txt: Cannot create folder \"nofolder-q/a\". A file is in the way
brimvault: Cannot read file
"

# --- --flat: only the last part after '\\', '/' or ':' --------------------------------------------
{ le32 0; le32 5; le32 4
  text 'd:\a\x.txt'; le32 0; printf 'EC2\0'; le32 -3; printf 'one'; le32 0
  text 'd:\b\x.txt'; le32 0; printf 'EC2\0'; le32 -3; printf 'two'; le32 0
  text 'd:\c:y.txt'; le32 0; printf 'EC2\0'; le32 -1; printf 'y'; le32 0
  text 'd:\d/z.txt'; le32 0; printf 'EC2\0'; le32 -1; printf 'z'; le32 0; le32 0; } >flat.arc
# Two entries onto one name: the last is kept, as the installer does, and said.
run 1 "$BV" extract flat.arc flat2 --flat
expect_err "brimvault: flat2/x.txt: restored from two entries (a\\x.txt, b\\x.txt); the last one is kept
brimvault: 4 files restored, 0 skipped, 0 failed
"
[ "$(cat flat2/x.txt flat2/y.txt flat2/z.txt)" = twoyz ] || fail "flat collision: $(ls flat2)"
[ "$(find flat2 -type f | wc -l)" -eq 3 ] || fail "flat collision: $(ls flat2)"
# The mode is judged on the flattened name: the second x.txt finds the first.
run 0 "$BV" extract flat.arc flat3 --flat --mode no-overwrite
expect_err "brimvault: 3 files restored, 1 skipped, 0 failed
"
[ "$(cat flat3/x.txt)" = one ] || fail "flat no-overwrite replaced the first x.txt"

# Last parts that are no plain file name are moved all the same, and refused
# like any file that cannot be made.
{ le32 0; le32 5; le32 4
  text 'd:\dir'\\; le32 0; printf 'EC2\0'; le32 -1; printf '1'; le32 0
  text 'd:\a\CON'; le32 0; printf 'EC2\0'; le32 -1; printf '2'; le32 0
  text 'd:\a\..'; le32 0; printf 'EC2\0'; le32 -1; printf '3'; le32 0
  text 'd:\ok.txt'; le32 0; printf 'EC2\0'; le32 -2; printf 'ok'; le32 0; le32 0; } >flatbad.arc
mkdir -p flatjail
run 1 "$BV" extract flatbad.arc flatjail/in --flat
expect_err_has 'brimvault: flatjail/in/ (from dir\): Cannot create file "flatjail/in". No file name'
expect_err_has 'brimvault: flatjail/in/CON (from a\CON): Unsafe file name, not restored'
expect_err_has 'brimvault: flatjail/in/.. (from a\..): Unsafe file name, not restored'
expect_err_has "brimvault: Cannot read file"
expect_err_has "brimvault: 1 file restored, 0 skipped, 3 failed"
[ "$(find flatjail -type f)" = flatjail/in/ok.txt ] || fail "flat bad names: $(find flatjail)"

# --- names shown to people --------------------------------------------------------------------
# Control characters in a stored name are escaped in messages (a NUL shown,
# not cut at); list into a pipe keeps the bytes as stored.
esc=$'d:\\e\\\e[31mred\nx.txt'
{ le32 0; le32 5; le32 2
  text "$esc"; le32 0; printf 'EC2\0'; le32 -1; printf '1'; le32 0
  le32 12; printf 'd:\\e\\a\0b.txt'; le32 0; printf 'EC2\0'; le32 -1; printf '2'; le32 0
  le32 0; } >esc.arc
shown_esc='e/\x1b[31mred\x0ax.txt'
shown_nul='e/a\x00b.txt'
esc_cases=(
  "1|extract esc.arc escout|escout/$shown_esc: Unsafe file name, not restored|escout/$shown_nul: Unsafe file name"
  "1|extract esc.arc escflat --flat|escflat/\\x1b[31mred\\x0ax.txt (from e\\\\x1b[31mred\\x0ax.txt): Unsafe|escflat/a\\x00b.txt (from e\\a\\x00b.txt): Unsafe"
  "1|test esc.arc|d:/$shown_esc: Unsafe file name, not restored|d:/$shown_nul: Unsafe file name"
)
for c in "${esc_cases[@]}"; do
  IFS='|' read -r code args first second <<<"$c"
  read -ra argv <<<"$args"
  run "$code" "$BV" "${argv[@]}"
  expect_err_has "$first"
  expect_err_has "$second"
  if LC_ALL=C grep -q "[[:cntrl:]]" <(tr -d '\n' <"$T/err"); then fail "$args: raw control bytes in stderr"; fi
done
"$BV" list esc.arc | cat >escraw.out
cmp -s escraw.out <(printf '1\t1980-00-00 00:00:00\t%s\n1\t1980-00-00 00:00:00\td:\\e\\a\0b.txt\n2 files, 2 bytes\n' "$esc") ||
  fail "list into a pipe changed the stored names: $(od -c escraw.out | head)"
# On a terminal the same lines are escaped (script(1) gives the tool one).
if command -v script >/dev/null; then
  script -qec "$BV list esc.arc" /dev/null </dev/null | tr -d '\r' >escterm.out
  if ! grep -qF 'd:\e\\x1b[31mred\x0ax.txt' escterm.out || ! grep -qF 'd:\e\a\x00b.txt' escterm.out; then
    fail "list on a terminal: $(od -c escterm.out | head)"
  fi
fi

# --- a volume named by one digit ------------------------------------------------------------------
# "NEXT:DISK2" continues in x.2, as stored; x.002 is another file.
mkdir onedigit
{ le32 0; le32 7; le32 2
  text 'd:\v\a.txt'; le32 0; printf 'EC2\0'; le32 -3; printf 'one'; le32 0; text 'NEXT:DISK2'; } >onedigit/x.arc
{ printf 'EC2\0'; le32 -3; printf 'two'; le32 0
  text 'd:\v\b.txt'; le32 0; printf 'EC2\0'; le32 -1; printf 'b'; le32 0; le32 0; } >onedigit/x.2
listed="6	1980-00-00 00:00:00	d:\\v\\a.txt
1	1980-00-00 00:00:00	d:\\v\\b.txt
2 files, 7 bytes
"
run 0 timeout -s KILL 20 "$BV" list onedigit/x.arc
expect_out "$listed"
run 0 timeout -s KILL 20 "$BV" test onedigit/x.arc
expect_out "2 files, 7 bytes: no errors; 0 verified by checksum, 2 with no checksum in this format; no file list to compare with
"
run 0 timeout -s KILL 20 "$BV" extract onedigit/x.arc onedigit-out
expect_err "brimvault: 2 files restored, 0 skipped, 0 failed
"
[ "$(cat onedigit-out/v/a.txt onedigit-out/v/b.txt)" = onetwob ] || fail "one-digit volume: $(find onedigit-out)"
# Under the three-digit name the volume is missing.
mv onedigit/x.2 onedigit/x.002
run 1 timeout -s KILL 20 "$BV" extract onedigit/x.arc onedigit-missing
expect_err_has "Please insert disk 2"
run 3 timeout -s KILL 20 "$BV" list onedigit/x.arc
expect_err_has 'Missing volume "onedigit/x.2"'
run 1 timeout -s KILL 20 "$BV" test onedigit/x.arc
expect_err_has "Please insert disk 2"

# --- interrupts -----------------------------------------------------------------------------------
# One entry of 4 GiB of zeros: 262,144 copies of one deflated chunk, so that
# each command has many seconds of work; stopped, each ends within a chunk,
# at once.
{ le32 39; printf '\x78\x9c\xed\xc1\x31\x01\x00\x00\x00\xc2\xa0\xf5\x4f\x6d\x0c\x1f\xa0\x00\x00'
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\xb7\x01\x40\x00\x00\x01'; } >chunk
for _ in $(seq 18); do cat chunk chunk >chunk2 && mv chunk2 chunk; done
{ le32 0; le32 0; le32 1; text 'd:\zeros.bin'; le32 0; printf 'EC2\0'; cat chunk; le32 0; le32 0; } >big.arc

# interrupt SIGNAL CMD... : starts CMD, sends SIGNAL once CMD has big.arc open
# (its handlers are in place by then) and waits for it to end, at most 3 s.
interrupt() {
  local sig=$1 i pid fd
  shift
  set -m  # else a script's background job starts with SIGINT ignored
  "$@" >"$T/out" 2>"$T/err" </dev/null &
  pid=$!
  set +m
  for ((i = 0; i < 500; i++)); do
    for fd in "/proc/$pid/fd"/*; do
      [ "$fd" -ef big.arc ] && break 2
    done
    sleep 0.01
  done
  kill -"$sig" "$pid"
  for ((i = 0; i < 300; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; fail "$*: still running 3 s after SIG$sig"; }
  wait "$pid"
}
signals=(TERM)
if [ -n "$(trap -p INT)" ]; then
  echo "note: SIGINT is ignored here, so the tool keeps ignoring it; SIGINT cases skipped"
else
  signals+=(INT)
fi
for sig in "${signals[@]}"; do
  for cmd in "extract big.arc bigout-$sig" "test big.arc" "list big.arc"; do
    read -ra argv <<<"$cmd"
    interrupt "$sig" "$BV" "${argv[@]}"
    rc=$?
    [ "$rc" -eq 130 ] || fail "$cmd: SIG$sig -> exit $rc, wanted 130 (stderr: $(cat "$T/err"))"
    expect_err_has "brimvault: interrupted"
    tail -n 1 "$T/err" | grep -qx "brimvault: interrupted" || fail "$cmd: last line $(tail -n 1 "$T/err")"
    ! grep -q 'bytes' "$T/out" || fail "$cmd: SIG$sig, and the summary was still printed"
  done
  [ ! -e "bigout-$sig/zeros.bin" ] || [ "$(stat -c %s "bigout-$sig/zeros.bin")" -lt 4294967296 ] ||
    fail "SIG$sig: extract wrote the whole file"
done

# --- volumes ------------------------------------------------------------------------------------
mkdir vols && cp rt-deflate-v.* vols/ && mv vols/rt-deflate-v.002 vols/elsewhere
run 1 "$BV" extract vols/rt-deflate-v.arc volout
expect_err_has "Please insert disk 2"
run 3 "$BV" list vols/rt-deflate-v.arc
expect_err_has "Missing volume"

# --- installers ---------------------------------------------------------------------------------
# The smallest PE image: a DOS header whose e_lfanew (0x3C) points at "PE\0\0"
# and a file header with no sections, 88 bytes in all.
pe_image() { printf 'MZ'; head -c 58 /dev/zero; le32 64; printf 'PE\0\0'; head -c 20 /dev/zero; }
{ pe_image; cat hand.arc; le32 88; } >fake.exe
run 0 "$BV" list fake.exe
grep -q '3 files, 39 bytes' "$T/out" || fail "installer list"
run 0 "$BV" extract fake.exe inst
[ "$(cat inst/h/stored.txt)" = abcde ] || fail "installer extract"
{ pe_image; cat hand.arc; le32 99999; } >badtrailer.exe
run 3 "$BV" extract badtrailer.exe inst2
expect_err_has "trailer points outside"
{ pe_image; cat hand.arc; le32 -3; } >negtrailer.exe
run 3 "$BV" test negtrailer.exe
# "MZ" alone is no program: an archive whose 23,117-byte title spells it is read as an archive.
{ le32 23117; head -c 23117 /dev/zero | tr '\0' t; le32 0; le32 0; le32 0; } >mz-title.arc
[ "$(head -c 2 mz-title.arc)" = MZ ] || fail "the fixture does not begin with MZ"
run 0 "$BV" list mz-title.arc
expect_out "0 files, 0 bytes
"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all command-line tests passed"

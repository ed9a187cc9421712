#!/usr/bin/env bash
# Command-line tests: every case checks the exit code and what went to
# stdout and stderr. Usage: cli_test.sh path/to/brimvault
set -uo pipefail
BV=$(realpath "$1")
T=$(mktemp -d)
trap 'umount "$T/full" 2>/dev/null; chmod -R u+w "$T"; rm -rf "$T"' EXIT
cd "$T" || exit 1
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run EXPECTED_RC CMD... : runs, keeps stdout in $T/out and stderr in $T/err
run() {
  local want=$1; shift
  "$@" >"$T/out" 2>"$T/err" </dev/null
  local rc=$?
  # A closing line's time differs from run to run.
  sed -i -E 's/ in [0-9]+(\.[0-9]+)? s$/ in T/' "$T/err"
  [ "$rc" -eq "$want" ] || fail "$* -> exit $rc, wanted $want (stderr: $(cat "$T/err"))"
}
expect_out() { diff -u <(printf '%s' "$1") "$T/out" >/dev/null || fail "stdout of last command: $(cat "$T/out") wanted: $1"; }
expect_err_has() { grep -qF -- "$1" "$T/err" || fail "stderr lacks '$1': $(cat "$T/err")"; }
expect_out_has() { grep -qF -- "$1" "$T/out" || fail "stdout lacks '$1': $(cat "$T/out")"; }
expect_quiet_out() { [ ! -s "$T/out" ] || fail "unexpected stdout: $(cat "$T/out")"; }
expect_err() { diff -u <(printf '%s' "$1") "$T/err" >/dev/null || fail "stderr of last command: $(cat "$T/err") wanted: $1"; }
# The bytes of an archive file up to its end record: the seal the writer puts
# after it ends the file with the block's length and the tag "BVSL"
# (docs/format.md, "The seal"); a file without one is all archive.
unsealed_size() {
  local size; size=$(stat -c %s "$1")
  if [ "$(tail -c 4 "$1")" = BVSL ]; then
    echo $((size - $(od -An -tu4 --endian=little -j $((size - 8)) -N4 "$1")))
  else
    echo "$size"
  fi
}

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
for method in deflate store lzrw1kh; do
  for vol in "" 100000; do
    name="rt-$method${vol:+-v}"
    args=(--method "$method" -q)
    [ -n "$vol" ] && args+=(--volume-size "$vol")
    run 0 "$BV" pack "$name.arc" src "${args[@]}"
    expect_quiet_out
    [ -n "$vol" ] && { [ -f "$name.002" ] || fail "$name: no second volume"; }
    run 0 "$BV" test "$name.arc"
    expect_out "5 files, 516391 bytes: no errors; every byte vouched for by the archive's seal
"
    # The closing lines give the bytes exactly, then in a unit people read.
    expect_err "brimvault: 5 files tested; 516,391 bytes (504 KiB) in T
"
    run 0 "$BV" extract "$name.arc" "out-$name"
    expect_quiet_out
    expect_err "brimvault: 5 files restored, 0 skipped, 0 failed; 516,391 bytes (504 KiB) in T
"
    same_tree src/app "out-$name/src/app"
  done
done
run 0 "$BV" pack closing.arc src
expect_err_has "brimvault: 5 files, 516,391 bytes (504 KiB) packed into closing.arc: 1 volume, "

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
expect_err "brimvault: 0 files restored, 5 skipped, 0 failed; 0 bytes in T
"
run 0 "$BV" extract rt-deflate.arc flat --flat --mode all
[ "$(cat flat/readme.txt)" = $'hello\r' ] || fail "--mode all kept the old file"
run 2 "$BV" extract rt-deflate.arc flat --mode sometimes
expect_err_has "--mode"

# --- threads and levels ---------------------------------------------------------------------
# pack's bytes depend on the level, never on the number of threads.
for level in 1 9 12; do
  run 0 "$BV" pack "lv$level-t1.arc" src -q --level "$level" --threads 1
  run 0 "$BV" pack "lv$level-t3.arc" src -q --level "$level" --threads 3
  cmp -s "lv$level-t1.arc" "lv$level-t3.arc" || fail "level $level: the bytes depend on the threads"
done
# test and extract say and leave the same with one thread and with several,
# on a whole archive and on one damaged inside the compressed text.
cp rt-deflate.arc dmg.arc
printf '\xff\xff\xff\xff' | dd of=dmg.arc bs=1 seek=$(($(unsealed_size dmg.arc) - 300)) conv=notrunc 2>/dev/null
for arc in rt-deflate rt-lzrw1kh-v dmg; do
  for cmd in test extract; do
    for t in 1 4; do
      extra=()
      [ "$cmd" = extract ] && extra=("thr-$arc-$t")
      "$BV" "$cmd" "$arc.arc" "${extra[@]}" --threads "$t" >"thr-$t.out" 2>"thr-$t.err" </dev/null
      echo "exit $?" >>"thr-$t.out"
      sed -i -E "s/thr-$arc-$t/OUT/g; s/ in [0-9]+(\.[0-9]+)? s\$/ in T/" "thr-$t.err"
    done
    cmp -s thr-1.out thr-4.out && cmp -s thr-1.err thr-4.err ||
      fail "$cmd $arc: --threads 4 says otherwise than --threads 1: $(cat thr-4.out thr-4.err)"
  done
  diff -r "thr-$arc-1" "thr-$arc-4" >/dev/null || fail "extract $arc: --threads 4 leaves other files"
done
grep -q "exit 1" thr-1.out || fail "the damaged archive extracts without error: $(cat thr-1.out thr-1.err)"
# --threads takes digits only; every other value gets the same message.
for bad in -1 x 1.5 "" 0x10 +3 " 3" "3 " 2x 1e3; do
  run 2 "$BV" test rt-deflate.arc --threads "$bad"
  expect_err_has "brimvault: --threads: \"$bad\" is not a number of threads: give a whole number, 1 or more"
  run 2 "$BV" pack bad.arc src --threads "$bad"
done
for zero in 0 00; do
  run 2 "$BV" test rt-deflate.arc --threads "$zero"
  expect_err_has "brimvault: --threads: give 1 or more"
done
run 2 "$BV" extract rt-deflate.arc badout --threads 0
# More than 64 are capped, as the default is, however many digits.
for many in 65 1025 99999999999999999999999; do
  run 0 "$BV" test rt-deflate.arc --threads "$many"
  expect_out "5 files, 516391 bytes: no errors; every byte vouched for by the archive's seal
"
done
for bad in 0 13 x; do run 2 "$BV" pack bad.arc src --level "$bad"; done
[ ! -e bad.arc ] || fail "a refused option wrote an archive"

# --- usage ----------------------------------------------------------------------------------
run 2 "$BV"
run 2 "$BV" list
run 2 "$BV" frobnicate
run 0 "$BV" --help
grep -q 'extract' "$T/out" || fail "--help lists no commands"
run 0 "$BV" extract --help
grep -q -- '--flat' "$T/out" || fail "extract --help lacks --flat"
run 0 "$BV" --version
head -1 "$T/out" | grep -qx "brimvault 1.0.0" || fail "--version: $(cat "$T/out")"
# The decoders' versions: zlib's as loaded, libdeflate's as built with.
grep -qE "^zlib [0-9.]+ \(in use\); libdeflate ([0-9.]+ \(built with\)|not used)$" "$T/out" ||
  fail "--version names no library versions: $(cat "$T/out")"

# --- results that cannot be written ------------------------------------------------------------
# A full disk under stdout fails the command, said on stderr; exit 0 would
# tell a script that it has the whole result.
if [ -w /dev/full ]; then
  for args in "list rt-deflate.arc" "list --json rt-deflate.arc" "info rt-deflate.arc" \
    "info --json rt-deflate.arc" "test -v rt-deflate.arc" "extract -v -q rt-deflate.arc full-x" \
    "--help" "extract --help" "--version"; do
    # shellcheck disable=SC2086 # the words are the arguments
    "$BV" $args >/dev/full 2>"$T/err" </dev/null
    rc=$?
    [ "$rc" -eq 1 ] || fail "$args >/dev/full -> exit $rc, wanted 1"
    expect_err_has "brimvault: write error: No space left on device"
  done
fi
# A reader that stops early is no error to report, whether SIGPIPE ends the
# tool or, ignored, the write says EPIPE. 1000 files list to far more than
# a pipe holds.
mkdir many && (cd many && seq -f 'file-with-a-long-name-%04g.txt' 1000 | xargs touch)
"$BV" pack big-list.arc many -q || fail "pack many"
for sigpipe in default ignored; do
  trap_cmd=""
  [ "$sigpipe" = ignored ] && trap_cmd="trap '' PIPE;"
  bash -c "$trap_cmd"' "$1" list --json "$2" 2>"$3" | head -c 10 >/dev/null' _ "$BV" big-list.arc "$T/err"
  [ ! -s "$T/err" ] || fail "list into a closed pipe (SIGPIPE $sigpipe) said: $(cat "$T/err")"
done

# --- archives written by hand -------------------------------------------------------------------
le32() { printf '%b' "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
text() { local LC_ALL=C; le32 ${#1}; printf '%s' "$1"; }  # the length in bytes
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

# Names that give no file: list --json, test and extract say the same of them.
{
  le32 0; le32 1; le32 5
  for n in 'd:\dir\' 'd:\' 'ab' 'notes.txt' 'd:\ok.txt'; do
    text "$n"; le32 0; printf 'EC2\0'; le32 -1; printf 'x'; le32 0
  done
  le32 0
} >nofile.arc
run 0 "$BV" list --json nofile.arc
expect_out '{"files":[
{"stored":"d:\\dir\\","path":null,"refused":"No file name","size":1,"date":"1980-00-00 00:00:00","method":"store","volume":1},
{"stored":"d:\\","path":null,"refused":"No file name","size":1,"date":"1980-00-00 00:00:00","method":"store","volume":1},
{"stored":"ab","path":null,"refused":"Unsafe file name, not restored","size":1,"date":"1980-00-00 00:00:00","method":"store","volume":1},
{"stored":"notes.txt","path":null,"refused":"Unsafe file name, not restored","size":1,"date":"1980-00-00 00:00:00","method":"store","volume":1},
{"stored":"d:\\ok.txt","path":"ok.txt","size":1,"date":"1980-00-00 00:00:00","method":"store","volume":1}
],"summary":{"files":5,"bytes":5}}
'
run 1 "$BV" test nofile.arc
for n in d:/dir/ d:/; do expect_err_has "brimvault: $n: No file name"; done
expect_err_has "brimvault: ab: Unsafe file name, not restored"
expect_err_has "brimvault: notes.txt: Unsafe file name, not restored"
expect_err_has "5 files tested, 4 failed"
run 1 "$BV" extract nofile.arc nofile
expect_err_has "brimvault: nofile/notes.txt: Unsafe file name, not restored"
expect_err_has "1 file restored, 0 skipped, 4 failed"
[ "$(cat nofile/ok.txt)" = x ] || fail "nofile: the good file"
[ ! -e nofile/es.txt ] || fail "nofile: notes.txt was written as es.txt"
# The patterns decide first, on the whole name: an entry they do not take is
# passed over, never refused, in test, list and extract alike; and never
# matched by the name with three characters dropped.
for sel in "ok.txt" "ok.txt notes.txt --exclude notes.txt"; do
  # shellcheck disable=SC2086
  run 0 "$BV" test nofile.arc $sel
  # shellcheck disable=SC2086
  run 0 "$BV" extract nofile.arc "nofile-sel" $sel
done
run 1 "$BV" test nofile.arc es.txt
expect_err_has '"es.txt": no file in the archive matches'

# --- bad input ----------------------------------------------------------------------------------
# Damage inside the archive fails the files it touches (1) in every command;
# only an archive that cannot be opened or read at its header, or a volume
# that cannot be had, is unreadable (3).
head -c 100 rt-deflate.arc >cut.arc
run 1 "$BV" extract cut.arc badout
expect_err_has "the archive is cut short"
run 1 "$BV" list cut.arc
expect_err_has "the archive is cut short"
head -c 6 rt-deflate.arc >header.arc
run 3 "$BV" test header.arc
expect_err_has "Cannot read archive"
# An archive that cannot be read at all is named, with what stands there
# instead, in every command that reads one.
: >empty.arc && printf 'root:x:0:0::/root:/bin/sh\n' >passwd.txt
while IFS='|' read -r file why; do
  for cmd in list test info "extract -q -C unread-out"; do
    read -ra argv <<<"$cmd"
    run 3 "$BV" "${argv[@]}" "$file"
    expect_err "brimvault: Cannot read archive \"$file\": $why
"
  done
done <<'ROWS'
passwd.txt|it is not an archive or installer of this kind
header.arc|it is cut short in the archive's header
empty.arc|it is empty
ROWS
{ le32 0; le32 5; le32 1; text 'FILE:LIST'; le32 0; printf 'EC3\0'; le32 0; le32 0; } >sig.arc
run 1 "$BV" extract sig.arc badout
expect_err_has "Invalid archive type"
{ le32 0; le32 5; le32 1; text 'd:\a.txt'; le32 0; printf 'EC2\0'; le32 -70000; } >big.arc
run 1 "$BV" extract big.arc badout
expect_err_has "Invalid chunk length"
# Said with the entry; the restore's closing error code adds no second line.
! grep -q "Cannot read file" "$T/err" || fail "extract big.arc: the failure is said twice: $(cat "$T/err")"
{ le32 0; le32 5; le32 1; text 'd:\a.txt'; le32 0; printf 'EC2\0'; le32 13
  printf '\x78\x9c\xcb\x48\xcd\xc9\xc9\x07\x00\x06\x2c\x02\x16'; le32 0; le32 0; } >crc.arc
run 1 "$BV" extract crc.arc badout
expect_err_has "Compression error"
run 1 "$BV" test crc.arc
# A damaged file among others: named, failed, its bytes not counted, and the
# test goes on to the next file and its closing line.
{ le32 0; le32 13; le32 3
  text 'd:\p\one.txt'; le32 0; printf 'EC2\0'; le32 -3; printf 'one'; le32 0
  text 'd:\p\two.txt'; le32 0; printf 'EC2\0'; le32 13
  printf '\x78\x9c\xcb\x48\xcd\xc9\xc9\x07\x00\x06\x2c\x02\x16'; le32 0
  text 'd:\p\three.txt'; le32 0; printf 'EC2\0'; le32 -5; printf 'three'; le32 0; le32 0; } >dmg3.arc
run 1 "$BV" test dmg3.arc
expect_err "brimvault: p/two.txt: Compression error
brimvault: 3 files tested, 1 failed; 8 bytes in T
"
run 1 "$BV" extract dmg3.arc dmg3-out
expect_err "brimvault: dmg3-out/p/two.txt: Compression error
brimvault: 2 files restored, 0 skipped, 1 failed; 8 bytes in T
"
[ "$(cd dmg3-out && find . -type f | sort | tr '\n' ' ')" = "./p/one.txt ./p/three.txt " ] ||
  fail "extract dmg3: $(cd dmg3-out && find . -type f)"
# Cut inside the end record: the last file is not proven whole (a volume
# change could follow it), so it fails with the cut, named.
head -c -3 dmg3.arc >cut3.arc
run 1 "$BV" test cut3.arc
expect_err "brimvault: p/two.txt: Compression error
brimvault: p/three.txt: the archive is cut short in it
brimvault: 3 files tested, 2 failed; 3 bytes in T
"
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
brimvault: 1 file restored, 0 skipped, 1 failed; 1 byte in T
"
run 1 "$BV" extract nofolder.arc nofolder-q -q
expect_err "brimvault: nofolder-q/a/b.txt: Cannot create folder \"nofolder-q/a\". A file is in the way
"

# --- --flat: every file directly in DEST, named as the installer names it -------------------------
{ le32 0; le32 7; le32 3
  text 'd:\a\x.txt'; le32 0; printf 'EC2\0'; le32 -3; printf 'one'; le32 0
  text 'd:\b\x.txt'; le32 0; printf 'EC2\0'; le32 -3; printf 'two'; le32 0
  text 'd:\d/z.txt'; le32 0; printf 'EC2\0'; le32 -1; printf 'z'; le32 0; le32 0; } >flat.arc
# Two entries onto one name: the last is kept, as the installer does, and said.
run 1 "$BV" extract flat.arc flat2 --flat
expect_err "brimvault: flat2/x.txt: restored from 2 entries; the last one, b\\x.txt, is kept
brimvault: 3 files restored, 0 skipped, 0 failed; 7 bytes in T
"
[ "$(cat flat2/x.txt flat2/z.txt)" = twoz ] || fail "flat collision: $(ls flat2)"
[ "$(find flat2 -type f | wc -l)" -eq 2 ] || fail "flat collision: $(ls flat2)"
# The mode is judged on the flattened name: the second x.txt finds the first.
run 0 "$BV" extract flat.arc flat3 --flat --mode no-overwrite
expect_err "brimvault: 2 files restored, 1 skipped, 0 failed; 4 bytes in T
"
[ "$(cat flat3/x.txt)" = one ] || fail "flat no-overwrite replaced the first x.txt"
# Said of the files put in place only: a damaged entry between two others of
# one name replaces nothing, nor does a refused one after it, and the third
# replaces the first; with --all-or-nothing nothing is put in place, so
# nothing was replaced.
{ le32 0; le32 14; le32 4
  text 'd:\a\x.txt'; le32 0; printf 'EC2\0'; le32 -3; printf 'one'; le32 0
  text 'd:\b\x.txt'; le32 0; printf 'EC2\0'; le32 13                # "hello", its checksum
  printf '\x78\x9c\xcb\x48\xcd\xc9\xc9\x07\x00\x06\x2c\x02\x16'; le32 0  # one off
  text 'd:\q\CON'; le32 0; printf 'EC2\0'; le32 -1; printf 'c'; le32 0
  text 'd:\c\x.txt'; le32 0; printf 'EC2\0'; le32 -5; printf 'three'; le32 0; le32 0; } >flatdmg.arc
run 1 "$BV" extract flatdmg.arc flat4 --flat
expect_err "brimvault: flat4/x.txt (from b\\x.txt): Compression error
brimvault: flat4/CON (from q\\CON): Unsafe file name, not restored
brimvault: flat4/x.txt: restored from 2 entries; the last one, c\\x.txt, is kept
brimvault: 2 files restored, 0 skipped, 2 failed; 8 bytes in T
"
[ "$(cat flat4/x.txt)" = three ] || fail "flat collision after damage: $(cat flat4/x.txt)"
run 1 "$BV" extract flatdmg.arc flat5 --flat --all-or-nothing
if grep -q "restored from" "$T/err"; then fail "--all-or-nothing said a file was replaced: $(cat "$T/err")"; fi
[ -z "$(ls -A flat5)" ] || fail "--all-or-nothing --flat left $(ls -A flat5)"

# Last parts that are no plain file name are refused as the installer
# refuses them, named as they would be placed.
{ le32 0; le32 5; le32 4
  text 'd:\dir'\\; le32 0; printf 'EC2\0'; le32 -1; printf '1'; le32 0
  text 'd:\a\CON'; le32 0; printf 'EC2\0'; le32 -1; printf '2'; le32 0
  text 'd:\a\..'; le32 0; printf 'EC2\0'; le32 -1; printf '3'; le32 0
  text 'd:\ok.txt'; le32 0; printf 'EC2\0'; le32 -2; printf 'ok'; le32 0; le32 0; } >flatbad.arc
mkdir -p flatjail
run 1 "$BV" extract flatbad.arc flatjail/in --flat
expect_err_has 'brimvault: flatjail/in/ (from dir\): No file name'
expect_err_has 'brimvault: flatjail/in/CON (from a\CON): Unsafe file name, not restored'
expect_err_has 'brimvault: flatjail/in/.. (from a\..): Unsafe file name, not restored'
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
# DEL and C1 as well, in every line bound for a terminal: byte 0x9B is CSI
# (U+009B) through iso-8859-1, and would colour the rest of the screen.
{ le32 0; le32 1; le32 1
  text $'d:\\c1\\\x9b31mred\x7f.txt'; le32 0; printf 'EC2\0'; le32 -1; printf '1'; le32 0
  le32 0; } >c1.arc
if command -v script >/dev/null; then
  for cmd in "list" "test -v" "extract -v -q -C c1out"; do
    script -qec "$BV $cmd c1.arc --names-encoding iso-8859-1" /dev/null </dev/null | tr -d '\r' >c1term.out
    grep -qF 'c1\\xc2\x9b31mred\x7f.txt' <(tr '\\/' '\\\\' <c1term.out) || fail "$cmd on a terminal: $(od -c c1term.out | head)"
    if LC_ALL=C grep -q $'[\x7f\x9b]' c1term.out; then fail "$cmd: raw DEL or C1 on a terminal"; fi
  done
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
expect_err "brimvault: 2 files restored, 0 skipped, 0 failed; 7 bytes in T
"
[ "$(cat onedigit-out/v/a.txt onedigit-out/v/b.txt)" = onetwob ] || fail "one-digit volume: $(find onedigit-out)"
# Under the three-digit name the volume is missing.
mv onedigit/x.2 onedigit/x.002
for cmd in "extract -C onedigit-missing" test list info; do
  read -ra argv <<<"$cmd"
  run 3 timeout -s KILL 20 "$BV" "${argv[@]}" onedigit/x.arc
  expect_err_has 'brimvault: Missing volume "onedigit/x.2"'
  if grep -q 'click OK' "$T/err"; then fail "no terminal, and still asked to click OK: $(cat "$T/err")"; fi
done

# --- volumes that cannot be used: one verdict in every command ------------------------------------
# Whatever stands where the second volume should be, every command that
# reads the archive ends at once with exit 3, naming the file and why. The
# commands that ask for a missing volume on a terminal say there was none.
mkdir vu
{ le32 0; le32 7; le32 2
  text 'd:\v\a.txt'; le32 0; printf 'EC2\0'; le32 -3; printf 'one'; le32 0; text 'NEXT:DISK002'; } >vu/x.arc
make_socket() { python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$1"; }
# what stands at vu/x.002 | how it is made | the message
unusable_cases="nothing|:|Missing volume \"vu/x.002\"
a folder|mkdir vu/x.002|Unusable volume \"vu/x.002\": Is a directory
a named pipe|mkfifo vu/x.002|Unusable volume \"vu/x.002\": Is a named pipe
a socket|make_socket vu/x.002|Unusable volume \"vu/x.002\": Is a socket
a device|ln -s /dev/zero vu/x.002|Unusable volume \"vu/x.002\": Is a device
a link to itself|ln -s x.002 vu/x.002|Unusable volume \"vu/x.002\": Too many levels of symbolic links
a file no one may read|install -m 000 /dev/null vu/x.002|Unusable volume \"vu/x.002\": Permission denied"
while IFS='|' read -r what make message; do
  if [ "$what" = "a file no one may read" ] && [ "$(id -u)" -eq 0 ]; then
    echo "note: running as root, who reads any file; the unreadable volume is skipped"
    continue
  fi
  rm -rf vu/x.002 vu-out
  $make || { fail "$what: could not be made"; continue; }
  for cmd in list test info "extract -C vu-out"; do
    read -ra argv <<<"$cmd"
    run 3 timeout -s KILL 20 "$BV" "${argv[@]}" vu/x.arc
    expect_err_has "brimvault: $message"
    if grep -q 'terminate called' "$T/err"; then fail "$what, $cmd: $(cat "$T/err")"; fi
  done
done <<<"$unusable_cases"
rm -rf vu/x.002

# The characters of a volume change are 1 to 3 digits naming a volume other
# than 0; any others are refused the same way by every command, shown
# escaped, even where a file of that extension exists.
# the characters (printf format) | as shown
invalid_cases='000|000
0|0
x|x
1a|1a
||
0\n\033|0\x0a\x1b'
while IFS='|' read -r chars shown; do
  chars=$(printf "${chars}x") && chars=${chars%x}
  { le32 0; le32 7; le32 2
    text 'd:\v\a.txt'; le32 0; printf 'EC2\0'; le32 -3; printf 'one'; le32 0; text "NEXT:DISK$chars"; } >vu/y.arc
  case $chars in
    "" | *[![:alnum:]]*) ;;
    *) { printf 'EC2\0'; le32 -3; printf 'two'; le32 0; le32 0; } >"vu/y.$chars" ;;
  esac
  for cmd in list test info "extract -C vu-out"; do
    read -ra argv <<<"$cmd"
    run 3 timeout -s KILL 20 "$BV" "${argv[@]}" vu/y.arc
    expect_err_has "brimvault: Invalid volume name \"$shown\""
  done
done <<<"$invalid_cases"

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
interrupt() { WHEN_OPEN=big.arc interrupt_when_open "$@"; }
# The same, once CMD has $WHEN_OPEN open; with SIGNAL "none", runs $ON_OPEN
# instead of sending anything.
interrupt_when_open() {
  local sig=$1 i pid fd
  shift
  set -m  # else a script's background job starts with SIGINT ignored
  "$@" >"$T/out" 2>"$T/err" </dev/null &
  pid=$!
  set +m
  for ((i = 0; i < 500; i++)); do
    for fd in "/proc/$pid/fd"/*; do
      [ "$fd" -ef "$WHEN_OPEN" ] && break 2
    done
    sleep 0.01
  done
  if [ "$sig" = none ]; then $ON_OPEN; else kill -"$sig" "$pid"; fi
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
run 3 "$BV" extract vols/rt-deflate-v.arc volout
expect_err_has 'brimvault: Missing volume "vols/rt-deflate-v.002", and no terminal to ask for it on'
run 3 "$BV" list vols/rt-deflate-v.arc
expect_err_has 'brimvault: Missing volume "vols/rt-deflate-v.002"'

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

# --- pack: outputs whole or not at all -----------------------------------------------------------
# Each failing pack is run over a good archive, which must stay as it was,
# with no temporary left beside it.
mkdir whole && cp rt-deflate.arc whole/out.arc && cp rt-deflate.arc whole/good.arc
unchanged() { cmp -s whole/out.arc whole/good.arc || fail "$1: the previous archive changed"
  [ "$(ls whole)" = "$(printf 'good.arc\nout.arc')" ] || fail "$1: left behind: $(ls whole)"; }
truncate -s 1900M whole-zeros.bin  # sparse: reading it costs no disk
for sig in "${signals[@]}"; do
  WHEN_OPEN=whole-zeros.bin interrupt_when_open "$sig" "$BV" pack whole/out.arc whole-zeros.bin
  rc=$?
  [ "$rc" -eq 130 ] || fail "pack, SIG$sig -> exit $rc, wanted 130 (stderr: $(cat "$T/err"))"
  expect_err_has "brimvault: interrupted"
  unchanged "pack, SIG$sig"
done
WHEN_OPEN=whole-zeros.bin ON_OPEN="truncate -s 1M whole-zeros.bin" \
  interrupt_when_open none "$BV" pack whole/out.arc whole-zeros.bin
rc=$?
[ "$rc" -eq 1 ] || fail "pack of a file that shrinks -> exit $rc, wanted 1"
expect_err_has "File changed while it was read"
unchanged "a source that changes"
rm whole-zeros.bin
# The format's limits, refused before anything is written: sizes are 32-bit.
truncate -s 2G whole/../two-gib.bin
run 1 "$BV" pack whole/out.arc two-gib.bin
expect_err_has "the archive format holds files of less than 2 GiB"
unchanged "a 2 GiB file"
truncate -s 1100M half1.bin && truncate -s 1100M half2.bin
run 1 "$BV" pack whole/out.arc half1.bin half2.bin
expect_err_has "an archive holds less than 2 GiB in all"
unchanged "2.2 GB in all"
rm two-gib.bin half1.bin half2.bin
run 1 "$BV" pack whole/out.arc src --title "$(head -c 4097 /dev/zero | tr '\0' t)"
expect_err_has "at most 4096"
unchanged "a long title"
run 0 "$BV" pack -q titled.arc src/app/readme.txt --title "$(head -c 4096 /dev/zero | tr '\0' t)"
run 0 "$BV" list titled.arc
# An output that is also an input, by identity: refused, and the input kept.
printf 'keep me' >a.txt
ln a.txt hard.txt
cp rt-deflate-v.002 vv.002
# (-f: a file that is not an archive is otherwise kept for that alone.)
for args in "-f a.txt a.txt" "-f hard.txt a.txt" "whole/out.arc whole" "vv.arc vv.002 --volume-size 100000"; do
  read -ra argv <<<"$args"
  run 1 "$BV" pack "${argv[@]}"
  expect_err_has "is the archive being written"
done
[ "$(cat a.txt)" = "keep me" ] || fail "pack a.txt a.txt changed a.txt"
# A first volume named like a later one would be written over by it.
run 1 "$BV" pack set.002 src --volume-size 100000
expect_err_has "later volumes"
unchanged "the output inside the input folder"
# Inputs that are neither files nor folders are named for what they are: a
# pipe or a device has no size to record, and /dev/zero would never end.
mkfifo fifo
while IFS='|' read -r input want; do
  run 1 timeout -s KILL 20 "$BV" pack whole/out.arc "$input"
  expect_err "brimvault: $input: not a regular file or folder ($want)
"
  unchanged "pack $input"
done <<'ROWS'
fifo|a FIFO
/dev/zero|a character device
ROWS
rm fifo

# --- pack: names stored exactly, or refused -------------------------------------------------------
# The same file reached twice is packed once, with one note; two files that
# would restore to one name are refused, or skipped with a note.
mkdir -p dup/d dup/x/d && printf 'a' >dup/d/a && printf 'b' >dup/d/b && printf 'other' >dup/x/d/a
cd dup
run 0 "$BV" pack -q ../dup.arc d d d/a ./d/b
expect_err 'brimvault: note: 4 files were named more than once ("d/a", ...); each is packed once
'
run 0 "$BV" list ../dup.arc
expect_out_has "2 files, 2 bytes"
cd x
run 1 "$BV" pack -q ../../dup2.arc ../d/a d/a
expect_err_has 'cannot store "d/a": "../d/a" is stored under the same name, "d:\d\a"'
[ ! -e ../../dup2.arc ] || fail "two files stored under one name: an archive was written"
run 0 "$BV" pack -q ../../dup2.arc ../d/a d/a --skip-unsafe-names
expect_err 'brimvault: skipping "d/a": "../d/a" is stored under the same name
'
cd "$T"
# Each odd name beside a plain file: refused naming the file, nothing written;
# with --skip-unsafe-names, skipped with a note and the rest packed.
odd_names=('colon:name.txt' 'back\slash.txt' $'new\nline.txt' 'CON' 'nul.txt' 'com1.log' 'dot.' 'blank ' $'tab\there')
odd_why=('holds a colon' 'holds a backslash' 'holds a control character' 'Windows refuses' 'Windows refuses'
  'Windows refuses' 'Windows refuses' 'Windows refuses' 'holds a control character')
for i in "${!odd_names[@]}"; do
  rm -rf odd odd.arc && mkdir odd && printf 'plain' >odd/plain.txt && printf 'odd' >"odd/${odd_names[$i]}"
  run 1 "$BV" pack odd.arc odd
  expect_err_has "${odd_why[$i]}"
  expect_err_has "nothing written"
  [ ! -e odd.arc ] || fail "${odd_names[$i]}: an archive was written"
  run 0 "$BV" pack odd.arc odd --skip-unsafe-names
  expect_err_has "skipping"
  expect_err_has "${odd_why[$i]}"
  run 0 "$BV" list odd.arc
  [ "$(cut -f3 "$T/out")" = 'd:\odd\plain.txt
1 file, 5 bytes' ] || fail "${odd_names[$i]}: skipped pack lists $(cat "$T/out")"
done
# Names that are stored exactly come back exactly.
rm -rf odd && mkdir -p odd/sub
for n in 'sp ace.txt' 'ünï cödé.txt' '.hidden' 'a.b.c' 'semi;comma,' "$(head -c 250 /dev/zero | tr '\0' n)"; do
  printf '%s' "$n" >"odd/sub/$n"
done
run 0 "$BV" pack -q odd.arc odd
run 0 "$BV" extract odd.arc odd-out
diff -r odd odd-out/odd >/dev/null || fail "odd but storable names did not round-trip"
# A FILE in brackets names that file, not a list of files.
printf 'br' >'[br,x]' && touch -d '2001-02-03 04:05:06' '[br,x]'
run 0 "$BV" pack -q br.arc '[br,x]'
run 0 "$BV" list br.arc
expect_out "2	2001-02-03 04:05:06	d:\\[br,x]
1 file, 2 bytes
"

# --- the same inputs give the same bytes ----------------------------------------------------------
for method in deflate store lzrw1kh; do
  run 0 "$BV" pack -q "same1-$method.arc" src --method "$method" --title t
  run 0 "$BV" pack -q "same2-$method.arc" src --method "$method" --title t
  cmp -s "same1-$method.arc" "same2-$method.arc" || fail "$method: two packs of one tree differ"
done

# --- test says what it verified -------------------------------------------------------------------
# Eight bytes overwritten inside the data: deflate's checksum catches it, and
# for stored and LZRW1KH data, which carry none, the archive's seal does; in
# every command, and extract puts nothing of it in place.
seq 1 30000 >damage.txt
head -c 60000 /dev/urandom >damage.bin
damage() { printf 'XXXXXXXX' | dd of="$1" bs=1 seek=$(($(unsealed_size "$1") - 300)) conv=notrunc status=none; }
run 0 "$BV" pack -q dmg-deflate.arc damage.txt
damage dmg-deflate.arc
run 1 "$BV" test dmg-deflate.arc
expect_err_has "damage.txt: "
for method in store lzrw1kh; do
  run 0 "$BV" pack -q "dmg-$method.arc" damage.bin --method "$method"
  damage "dmg-$method.arc"
  run 1 "$BV" test "dmg-$method.arc"
  expect_err_has "damage.bin: damaged: its bytes differ from what the archive's seal says was written"
  run 1 "$BV" list "dmg-$method.arc"
  run 1 "$BV" info "dmg-$method.arc"
  expect_out_has "seal:       present, and the archive does not match it"
  printf 'good' >damage-out.bin && mkdir -p "dmg-$method-out" && cp damage-out.bin "dmg-$method-out/damage.bin"
  run 1 "$BV" extract "dmg-$method.arc" "dmg-$method-out"
  [ "$(cat "dmg-$method-out/damage.bin")" = good ] || fail "extract dmg-$method: a damaged file replaced a good one"
  # From a pipe the seal comes last: the damage is found at the end.
  rc=0; cat "dmg-$method.arc" | "$BV" test - >/dev/null 2>&1 || rc=$?
  [ "$rc" = 1 ] || fail "test - < dmg-$method.arc: exit $rc, wanted 1"
done
# The list entry is compared with what decoding found: test fails, list warns.
listline=$'d:\\h\\a.txt\t0=4\r\n'
{ le32 0; le32 19; le32 1
  text 'FILE:LIST'; le32 0; printf 'EC2\0'; le32 -${#listline}; printf '%s' "$listline"; le32 0
  text 'd:\h\a.txt'; le32 0; printf 'EC2\0'; le32 -3; printf 'abc'; le32 0; le32 0; } >listed.arc
run 1 "$BV" test listed.arc
expect_err "brimvault: h/a.txt: decoded to 3 bytes; the file list says 4
brimvault: 1 file tested, 1 failed; 0 bytes in T
"
# list lists it as decoded, and fails as test does.
run 1 "$BV" list listed.arc
expect_out "3	1980-00-00 00:00:00	d:\\h\\a.txt
1 file, 3 bytes
"
expect_err_has "d:\\h\\a.txt: decoded to 3 bytes; the file list says 4"
# extract never puts a file its own list contradicts in place.
run 1 "$BV" extract listed.arc listed-out
[ ! -e listed-out/h/a.txt ] || fail "extract listed.arc put a contradicted file in place"

# --- make-installer checks what it is given -------------------------------------------------------
# A stand-in stub: a PE image with one section that holds the field block.
zeros() { head -c "$1" /dev/zero; }
field() { printf '%s' "$1"; zeros $(($2 - ${#1})); }
stub_image() {
  printf 'MZ'; zeros 58; le32 64; printf 'PE\0\0'; zeros 2; printf '\1\0'; zeros 16  # one section
  zeros 16; le32 128; le32 128; zeros 16                                              # at 128, 128 bytes
  printf 'Brimvault:FIELDS'; field "$1" 50; zeros 2; field "$2" 10; zeros 2; field "$3" 20; zeros 28
}
stub_image Quillmark '1.1 Beta' quillmark.exe >stub.exe
stub_image '' '' '' >blank-stub.exe
stub_image Other 2.0 other.exe >stamped-stub.exe
stub_image Quillmark '1.1 Beta' quillmark.exe | head -c 160 >cut-fields-stub.exe
printf 'not a program' >text.txt
mi() { run "$1" "$BV" make-installer --stub "$2" --archive "$3" --name App --version 1.0 --exe "$4" "$5" "${@:6}"; }
run 3 "$BV" list stub.exe
expect_err 'brimvault: Cannot read archive "stub.exe": it is a program with no archive attached, or an installer cut short (Not a valid self extracting archive: its trailer points outside the space between the program and the trailer)
'
mi 0 stub.exe rt-deflate.arc readme.txt inst.exe
# The stub, the archive with its seal, zeros and the trailer.
expect_err "brimvault: warning: the installer puts every file directly in its folder, flattening 3 folders (such as \"src\app\bin\"); --keep-folders keeps them
brimvault: installer inst.exe (302184 bytes, stub stub.exe) with 5 files, 516391 bytes in T
"
run 0 "$BV" test inst.exe
# The trailer ends on an 8-byte boundary, so that signing adds no padding.
[ $(($(stat -c %s inst.exe) % 8)) -eq 0 ] || fail "installer size $(stat -c %s inst.exe) is not a multiple of 8"
mi 0 blank-stub.exe rt-deflate.arc readme.txt inst-blank.exe
mi 0 stub.exe rt-deflate.arc readme.txt inst2.exe
cmp -s inst.exe inst2.exe || fail "two installers from the same inputs differ"
mi 0 stub.exe rt-deflate.arc missing.exe inst3.exe
expect_err_has "warning: the archive holds no file named \"missing.exe\""
mi 0 stamped-stub.exe rt-deflate.arc readme.txt inst4.exe --force
cp stub.exe stub-copy.exe
# Names the installer would change or refuse: one entry each.
one_entry() { { le32 0; le32 5; le32 1; text "$1"; le32 0; printf 'EC2\0'; le32 -2; printf 'ok'; le32 0; le32 0; }; }
one_entry 'COM1' >no-drive-device.arc
one_entry 'notes.txt' >no-drive.arc
one_entry 'x\CONIN$' >no-drive-folder.arc
one_entry 'd:\src\a?b.txt' >reserved.arc
one_entry 'd:\src\a|b' >reserved-bar.arc
while IFS='|' read -r label stub archive exe want; do
  [ -z "$label" ] && continue
  cp inst.exe inst-before.exe
  mi 1 "$stub" "$archive" "$exe" inst.exe
  expect_err_has "$want"
  cmp -s inst.exe inst-before.exe || fail "make-installer, $label: the previous installer changed"
done <<'ROWS'
stamped stub|stamped-stub.exe|rt-deflate.arc|readme.txt|is already stamped (for "Other")
a stub cut inside its fields|cut-fields-stub.exe|rt-deflate.arc|readme.txt|"cut-fields-stub.exe": The stub's installer fields are cut off
an installer as the stub|inst2.exe|rt-deflate.arc|readme.txt|carries data after its program
a text file as the stub|text.txt|rt-deflate.arc|readme.txt|is not a program
a text file as the archive|stub.exe|text.txt|readme.txt|cannot be carried
an installer as the archive|stub.exe|fake.exe|readme.txt|is a program (an installer?)
first volume of a set|stub.exe|rt-deflate-v.arc|readme.txt|a single volume
damaged archive|stub.exe|dmg-deflate.arc|damage.txt|cannot be carried
unsafe names inside|stub.exe|climb.arc|ok.txt|a name no restore takes
exe with a folder|stub.exe|rt-deflate.arc|../../evil.exe|must be a plain file name
exe with a backslash|stub.exe|rt-deflate.arc|..\evil.exe|must be a plain file name
exe a device|stub.exe|rt-deflate.arc|CON|must be a plain file name
exe a dot|stub.exe|rt-deflate.arc|..|must be a plain file name
exe with a reserved character|stub.exe|rt-deflate.arc|a?.exe|must be a plain file name
no drive prefix, a device after three characters|stub.exe|no-drive-device.arc|ok.txt|"COM1" has no drive prefix
no drive prefix|stub.exe|no-drive.arc|ok.txt|has no drive prefix
no drive prefix, a folder and a device|stub.exe|no-drive-folder.arc|ok.txt|has no drive prefix
a reserved character in the last part|stub.exe|reserved.arc|ok.txt|installs as "a?b.txt", a name the installer refuses
a bar in the last part|stub.exe|reserved-bar.arc|ok.txt|a name the installer refuses
ROWS
# A stub whose headers claim more than its bytes hold moves where readers
# look for the archive: the installer is read back before it is put in
# place, and refused naming the stub, whether it carries an archive or packs.
head -c 255 stub.exe >cut1-stub.exe
head -c 240 stub.exe >cut-after-fields-stub.exe
cp stub.exe sections97-stub.exe && printf '\141\0' | dd of=sections97-stub.exe bs=1 seek=70 conv=notrunc status=none
cp stub.exe sections65535-stub.exe && printf '\377\377' | dd of=sections65535-stub.exe bs=1 seek=70 conv=notrunc status=none
for bad in cut1 cut-after-fields sections97 sections65535; do
  for input in "--archive rt-deflate.arc" "src"; do
    cp inst.exe inst-before.exe
    read -ra argv <<<"$input"
    run 1 "$BV" make-installer -q --stub "$bad-stub.exe" --name App --version 1.0 --exe readme.txt \
      -o inst.exe "${argv[@]}"
    expect_err_has "brimvault: \"$bad-stub.exe\" makes an installer that cannot be read back"
    cmp -s inst.exe inst-before.exe || fail "make-installer, $bad stub: the previous installer changed"
    [ "$(ls -a | grep -c '^\.bv')" -eq 0 ] || fail "make-installer, $bad stub: a temporary was left"
    run 1 "$BV" make-installer -q --stub "$bad-stub.exe" --name App --version 1.0 --exe readme.txt \
      -o fresh.exe "${argv[@]}"
    [ ! -e fresh.exe ] || fail "make-installer, $bad stub: an installer was left"
  done
done
# --name names the desktop shortcut and the default folder: a plain file name.
for name in '..\..\..\evil' '../evil' 'Quill:mark' 'CON' 'nul.txt' 'a<b' 'a>b' 'a"b' 'a|b' 'a?b' \
  'a*b' 'App.' 'App ' '..'; do
  cp inst.exe inst-before.exe
  run 1 "$BV" make-installer --stub stub.exe --archive rt-deflate.arc --name "$name" --version 1.0 \
    --exe readme.txt inst.exe
  expect_err_has "--name \""
  expect_err_has "must be a plain file name"
  cmp -s inst.exe inst-before.exe || fail "make-installer, --name $name: the previous installer changed"
done
# ... judged as the installer reads it, in the names' code page: COM and LPT
# with a superscript digit are devices there, and in UTF-8.
while IFS='|' read -r option value enc; do
  [ -z "$option" ] && continue
  cp inst.exe inst-before.exe
  fields=(--name App --exe readme.txt)
  [ "$option" = --name ] && fields[1]=$value
  [ "$option" = --exe ] && fields[3]=$value
  run 1 "$BV" make-installer --stub stub.exe --archive rt-deflate.arc "${fields[@]}" --version 1.0 \
    --names-encoding "$enc" inst.exe
  expect_err_has "$option \"$value\" must be a plain file name"
  cmp -s inst.exe inst-before.exe || fail "make-installer, $option $value: the previous installer changed"
done <<'ROWS'
--name|COM¹|windows-1252
--name|LPT²|windows-1252
--name|com³.txt|windows-1252
--exe|COM³.exe|windows-1252
--exe|lpt¹.exe|utf-8
--name|COM²|utf-8
ROWS

# --- one rule for an installed name: the installer, make-installer, extract --flat -------------------
# The last part of a stored name, its bytes judged in the names' code page
# and cut where its characters end: what the installer refuses,
# make-installer refuses to carry and extract --flat refuses to write.
long255=$(printf 'n%.0s' $(seq 251)).txt
while IFS='|' read -r label name enc flat carry; do
  [ -z "$label" ] && continue
  printf -v stored '%b' "${name//LONG/$long255}"
  one_entry "$stored" >named.arc
  rm -rf named-out
  if [ -z "$flat" ]; then
    run 0 "$BV" extract -q named.arc named-out --flat --names-encoding "$enc"
    [ "$(cat named-out/*)" = ok ] || fail "--flat, $label: $(ls named-out)"
  else
    run 1 "$BV" extract -q named.arc named-out --flat --names-encoding "$enc"
    expect_err_has "$flat"
    [ -z "$(ls -A named-out)" ] || fail "--flat, $label: wrote $(ls -A named-out)"
  fi
  if [ -z "$carry" ]; then
    mi 0 stub.exe named.arc ok.txt named.exe -q --names-encoding "$enc"
  else
    mi 1 stub.exe named.arc ok.txt named.exe -q --names-encoding "$enc"
    expect_err_has "$carry"
  fi
done <<'ROWS'
a colon in the last part|d:\\x\\a:b|windows-1252|named-out/a:b (from x\a:b): Unsafe file name|is a name no restore takes
a superscript digit, windows-1252|d:\\x\\COM\xb9|windows-1252|named-out/COM¹ (from x\COM¹): Unsafe file name|is a name no restore takes
a superscript digit, UTF-8|d:\\x\\lpt\xc2\xb2.log|utf-8|(from x\lpt².log): Unsafe file name|is a name no restore takes
255 bytes|d:\\x\\LONG|windows-1252||
256 bytes|d:\\x\\nLONG|windows-1252|File name longer than 255 bytes, not restored|installs as a name of 256 bytes, longer than the 255 a folder takes
a two-byte character|d:\\x\\\x82\xa0.txt|cp932||
a second byte that is a bar|d:\\x\\\x83\x7c.txt|cp932||
a second byte that is a backslash|d:\\x\\\x95\x5c.txt|cp932|does not convert from cp932|a name the installer refuses
no text in the code page|d:\\x\\a\x81.txt|windows-1252|does not convert from windows-1252|does not convert from windows-1252
ROWS

for o in stub-copy.exe rt-deflate.arc; do
  cp "$o" before.bin
  mi 1 stub-copy.exe rt-deflate.arc readme.txt "$o"
  expect_err_has "is also an input"
  cmp -s "$o" before.bin || fail "make-installer wrote over its input $o"
done

# --- make-installer: fields in the names' code page -------------------------------------------------
# The installer reads its fields as ANSI bytes, as it reads names: they are
# stored in the code page of --names-encoding, info reads them back the same
# way, and --exe is compared with the stored names as converted.
mkdir -p cp-dir && printf 'x' >'cp-dir/Zähler.exe'
run 0 "$BV" make-installer -q --stub stub.exe --name 'Café Zähler' --version '1.0 ß' --exe Zähler.exe \
  -o cp.exe cp-dir
expect_err ""
LC_ALL=C grep -qa $'Caf\xe9 Z\xe4hler\0' cp.exe || fail "--name was not stored in windows-1252"
run 0 "$BV" info cp.exe
expect_out_has "name:       Café Zähler
version:    1.0 ß
exe:        Zähler.exe"
# Refused when a character does not convert or the converted text does not
# fit its field; a text that fits only once converted is taken.
cp inst.exe inst-before.exe
while IFS='|' read -r label code want name version exe enc; do
  [ -z "$label" ] && continue
  run "$code" "$BV" make-installer -q --stub stub.exe --name "$name" --version "$version" --exe "$exe" \
    --names-encoding "$enc" -o inst.exe cp-dir
  [ -z "$want" ] || expect_err_has "$want"
  [ "$code" -eq 0 ] || cmp -s inst.exe inst-before.exe || fail "make-installer, $label: the previous installer changed"
done <<'ROWS'
no such character|1|--name: "Café Ω" does not convert|Café Ω|1.0|Zähler.exe|windows-1252
too long once converted|1|--version "1.0 ßßßßßßß" is 11 bytes in windows-1252; the field holds 10|App|1.0 ßßßßßßß|Zähler.exe|windows-1252
exe too long|1|--exe "Zähler-und-mehr-1.exe" is 21 bytes in windows-1252; the field holds 20|App|1.0|Zähler-und-mehr-1.exe|windows-1252
longer in UTF-8|1|--version "1.0 ßßßß" is 12 bytes in utf-8; the field holds 10|App|1.0 ßßßß|Zähler.exe|utf-8
fits in windows-1252|0||App|1.0 ßßßßßß|Zähler.exe|windows-1252
ROWS
cp inst-before.exe inst.exe
# --exe names a file as Windows compares names, letter case aside in the
# names' code page, beyond ASCII too; only the same letter matches.
n=0
while IFS='|' read -r enc file exe found; do
  [ -z "$enc" ] && continue
  n=$((n + 1)) && mkdir -p "exe-$n" && printf 'x' >"exe-$n/$file"
  run 0 "$BV" make-installer -q --stub stub.exe --name App --version 1 --exe "$exe" \
    --names-encoding "$enc" -o "exe-$n.exe" "exe-$n"
  if [ "$found" = yes ]; then expect_err ""; else expect_err_has "holds no file named \"$exe\""; fi
done <<'ROWS'
windows-1252|Zähler.exe|ZÄHLER.EXE|yes
windows-1252|ŒUVRE.EXE|œuvre.exe|yes
windows-1252|Zähler.exe|ZAHLER.EXE|no
windows-1251|Программа.exe|ПРОГРАММА.EXE|yes
windows-1253|Όνομας.exe|ΌΝΟΜΑΣ.EXE|yes
windows-1250|Łódź.exe|ŁÓDŹ.EXE|yes
utf-8|Zähler.exe|ZÄHLER.EXE|yes
ROWS
# Two files that differ only so land on one name in the installer's folder.
mkdir -p exe-two/a exe-two/b && printf 1 >exe-two/a/Zähler.exe && printf 2 >exe-two/b/ZÄHLER.exe
run 0 "$BV" make-installer -q --stub stub.exe --name App --version 1 --exe zähler.exe -o exe-two.exe exe-two
expect_err 'brimvault: warning: "d:\exe-two\a\Zähler.exe" and "d:\exe-two\b\ZÄHLER.exe" both install as "ZÄHLER.exe"; the installer keeps the last
brimvault: warning: the installer puts every file directly in its folder, flattening 2 folders (such as "exe-two\b"); --keep-folders keeps them
'

# --- a full disk -------------------------------------------------------------------------------
# A write that finds the disk full names the file and the system's reason,
# and leaves no file behind. A small tmpfs stands for the disk; where none
# can be mounted (not root, or no mount allowed) the cases are skipped.
mkdir full
if mount -t tmpfs -o size=128k tmpfs full 2>/dev/null; then
  while IFS='|' read -r label file args; do
    read -ra argv <<<"$args"
    run 1 "$BV" "${argv[@]}"
    expect_err_has "brimvault: $file: No space left on device"
    if grep -q 'Stream write error' "$T/err"; then fail "$label on a full disk: $(cat "$T/err")"; fi
    [ -z "$(ls -A full | grep -vx x)" ] || fail "$label on a full disk left $(ls -A full)"
  done <<'ROWS'
pack|full/out.arc|pack -q full/out.arc src
pack, volumes|full/out.002|pack -q full/out.arc src --method store --volume-size 100000
make-installer|full/inst.exe|make-installer -q --stub stub.exe --name App --version 1.0 --exe readme.txt -o full/inst.exe src
make-installer --archive|full/inst.exe|make-installer -q --stub stub.exe --archive rt-deflate.arc --name App --version 1.0 --exe readme.txt -o full/inst.exe
extract|full/x/src/app/bin/noise.bin|extract -q rt-store.arc full/x
ROWS
  umount full
else
  echo "note: no tmpfs could be mounted here; the full-disk cases are skipped"
fi

# --- make-installer in one step, with the stub installed beside the tool ---------------------------
# The tool finds its stubs relative to its own file: a copy laid out as
# installed (bin/, share/brimvault/stubs/) uses them; one alone finds none.
mkdir -p prefix/bin prefix/share/brimvault/stubs lonely/bin
cp "$BV" prefix/bin/brimvault && cp "$BV" lonely/bin/brimvault
cp stub.exe prefix/share/brimvault/stubs/brimvault_stub-x86.exe
cp stub.exe prefix/share/brimvault/stubs/brimvault_stub-x64.exe  # another byte in its DOS header
printf '\1' | dd of=prefix/share/brimvault/stubs/brimvault_stub-x64.exe bs=1 seek=10 conv=notrunc status=none
IBV=$PWD/prefix/bin/brimvault
mi1() { run "$1" "$IBV" make-installer --name App --version 1.0 --exe readme.txt "${@:2}"; }
stubs=$PWD/prefix/bin/../share/brimvault/stubs
mi1 0 -o one.exe src
expect_err "brimvault: warning: the installer puts every file directly in its folder, flattening 3 folders (such as \"src\app\bin\"); --keep-folders keeps them
brimvault: installer one.exe (302184 bytes, stub $(realpath -s "$stubs")/brimvault_stub-x86.exe) with 5 files, 516391 bytes in T
"
run 0 "$BV" extract one.exe one-out
same_tree src/app one-out/src/app
# The same bytes as packing first and carrying the archive: no archive on
# the disk in between, and nothing else differs. OUT as the first argument
# works as before -o; --stub names any stub.
run 0 "$BV" pack -q two-step.arc src
for args in "one-pos.exe src" "-o one-stub.exe --stub stub.exe src" "-o one-arc.exe --archive two-step.arc"; do
  read -ra argv <<<"$args"
  mi1 0 "${argv[@]}"
done
for f in one-pos.exe one-stub.exe one-arc.exe; do cmp -s one.exe "$f" || fail "make-installer: $f differs from one.exe"; done
mi1 0 -o one-x64.exe --arch x64 src
expect_err_has "brimvault_stub-x64.exe"
cmp -s one.exe one-x64.exe && fail "--arch x64 used the x86 stub"
# Pack's options and checks: a name the archive cannot keep is skipped with a
# note, or refused (below).
mkdir -p unsafe && printf 'x' >unsafe/ok.txt && printf 'x' >'unsafe/co:lon.txt'
mi1 0 -q -o one-method.exe --method store --skip-unsafe-names src unsafe
expect_err 'brimvault: skipping "unsafe/co:lon.txt": "co:lon.txt" holds a colon, which no restore keeps
brimvault: warning: the installer puts every file directly in its folder, flattening 4 folders (such as "src\app\bin"); --keep-folders keeps them
'
run 0 "$BV" test one-method.exe
expect_out "6 files, 516392 bytes: no errors; every byte vouched for by the archive's seal
"
# The installer puts every file in one folder, where letter case does not
# count: two files that land on one name are a warning.
mkdir -p twice/a twice/b && printf 1 >twice/a/x.txt && printf 2 >twice/b/X.txt
mi1 0 -q -o twice.exe twice
expect_err 'brimvault: warning: the archive holds no file named "readme.txt"
brimvault: warning: "d:\twice\a\x.txt" and "d:\twice\b\X.txt" both install as "X.txt"; the installer keeps the last
brimvault: warning: the installer puts every file directly in its folder, flattening 2 folders (such as "twice\b"); --keep-folders keeps them
'
# Refusals: nothing written, an existing installer kept.
cp one.exe keep.exe
while IFS='|' read -r label code want args; do
  [ -z "$label" ] && continue
  read -ra argv <<<"$args"
  mi1 "$code" "${argv[@]}"
  expect_err_has "$want"
  cmp -s one.exe keep.exe || fail "make-installer, $label: the previous installer changed"
  [ "$(ls -a | grep -c '^\.bv')" -eq 0 ] || fail "make-installer, $label: a temporary was left"
done <<'ROWS'
unsafe name|1|nothing written: 1 file has a name|-o one.exe unsafe
missing input|1|nope: no such file or folder|-o one.exe nope
output inside the input|1|is the archive being written|-o src/app/readme.txt src
archive and files|2|not both|-o one.exe --archive two-step.arc src
neither|2|give the files and folders to pack|-o one.exe
no output|2|name the installer to write|
unknown arch|2|--arch|--arch arm -o one.exe src
ROWS
run 1 lonely/bin/brimvault make-installer --name App --version 1.0 --exe readme.txt -o lonely.exe src
expect_err "brimvault: no installer stub for x86 was installed with this tool (looked for \"$PWD/lonely/share/brimvault/stubs/brimvault_stub-x86.exe\", \"$PWD/lonely/bin/stubs/brimvault_stub-x86.exe\", \"$PWD/lonely/mingw-i686/app/brimvault_stub.exe\"); name one with --stub
"
[ ! -e lonely.exe ] || fail "make-installer without a stub wrote an installer"

# --- an output named by a slip never replaces a user's file ----------------------------------------
# pack's first argument and make-installer's first FILE (without -o) are the
# output: a file there that is not an archive or installer of ours is kept,
# unless -f/--force (or make-installer's -o) says to replace it. Each row
# starts from the same files: a program (a stub-like PE image, no archive),
# a text file, an archive and an installer.
mkdir -p slip && printf 'x' >slip/f.txt
while IFS='|' read -r label code target args; do
  [ -z "$label" ] && continue
  cp stub.exe slip/prog.exe && printf 'mine' >slip/keep.txt && cp two-step.arc slip/old.arc
  cp one.exe slip/old.exe && cp "slip/$target" slip/before
  read -ra argv <<<"$args"
  if [ "${argv[0]}" = pack ]; then run "$code" "$BV" "${argv[@]}"; else mi1 "$code" "${argv[@]:1}"; fi
  if [ "$code" -eq 2 ]; then
    expect_err_has "\"slip/$target\" is "
    expect_err_has ", so it is not replaced"
    cmp -s "slip/$target" slip/before || fail "$label: slip/$target was replaced"
  else
    cmp -s "slip/$target" slip/before && fail "$label: slip/$target was not written"
    run 0 "$BV" test "slip/$target"
  fi
done <<'ROWS'
pack over a text file|2|keep.txt|pack -q slip/keep.txt slip/f.txt
pack over a program|2|prog.exe|pack -q slip/prog.exe slip/f.txt
pack -f over a text file|0|keep.txt|pack -q -f slip/keep.txt slip/f.txt
pack --force over a program|0|prog.exe|pack -q --force slip/prog.exe slip/f.txt
pack over an archive|0|old.arc|pack -q slip/old.arc slip/f.txt
pack over an installer|0|old.exe|pack -q slip/old.exe slip/f.txt
installer over the program to pack|2|prog.exe|mi -q slip/prog.exe slip/f.txt
installer over a text file|2|keep.txt|mi -q slip/keep.txt slip/f.txt
installer -o over a program|0|prog.exe|mi -q -o slip/prog.exe slip/f.txt
installer --force over a program|0|prog.exe|mi -q --force slip/prog.exe slip/f.txt
installer over an installer|0|old.exe|mi -q slip/old.exe slip/f.txt
installer over an archive|0|old.arc|mi -q slip/old.arc slip/f.txt
ROWS
# Nothing but a regular file can be judged: a FIFO is not replaced either.
mkfifo slip/fifo
run 2 timeout -s KILL 20 "$BV" pack -q slip/fifo slip/f.txt
expect_err 'brimvault: "slip/fifo" is not a regular file, so it is not replaced: the first argument is the archive to write; name another, or give -f to replace it
'
[ -p slip/fifo ] || fail "pack replaced a FIFO"

# --- paths on the command line are taken as the system spells them ------------------------------
# Only stored names use '\' and drive letters: on POSIX a backslash or a
# colon the user types is part of a name. Each row runs in a fresh folder
# that holds a folder "c:" (which "c:p.arc" must not be taken to name) and
# one "d\x"; every file the command added there is then named.
mkdir -p posix && cp src/app/readme.txt posix/r.txt && (cd posix && "$BV" pack -q r.arc r.txt)
while IFS='@' read -r label code args want; do
  [ -z "$label" ] && continue
  rm -rf posix/run && mkdir -p posix/run/c: 'posix/run/d\x' && cp posix/r.arc posix/run/a.arc
  cp posix/r.arc 'posix/run/we\ird.arc'
  before=$(cd posix/run && find . -type f | sort)
  read -ra argv <<<"$args"
  (cd posix/run && run "$code" "$BV" "${argv[@]}")
  got=$(cd posix/run && comm -13 <(echo "$before") <(find . -type f | sort) | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "$label: left '$got', wanted '$want'"
done <<'ROWS'
extract into a folder named with a backslash@0@extract -q a.arc od\x@./od\x/r.txt 
list a file named with a backslash@0@list we\ird.arc@
pack into "c:p.arc" beside a folder "c:"@0@pack -q c:p.arc ../r.txt@./c:p.arc 
pack into a folder named with a backslash@0@pack -q d\x/p.arc ../r.txt@./d\x/p.arc 
pack a set into it@0@pack -q d\x/v.arc ../../src --volume-size 100000@./d\x/v.002 ./d\x/v.003 ./d\x/v.004 ./d\x/v.arc 
installer into it@0@make-installer -q --stub ../../stub.exe --name A --version 1 --exe r.txt -o d\x/i.exe ../r.txt@./d\x/i.exe 
a file name that holds a backslash@1@pack -q p\q.arc ../r.txt@
ROWS
# What is read from there is found again, later volumes too, and named as typed.
(cd posix/run && "$BV" pack -q 'd\x/v.arc' ../../src --volume-size 100000 && run 0 "$BV" test 'd\x/v.arc')
expect_out "5 files, 516391 bytes: no errors; every byte vouched for by the archive's seal
"
(cd posix/run && run 0 "$BV" extract -v a.arc 'od\x' --flat)
expect_out 'od\x/r.txt
'
(cd posix/run && run 1 "$BV" pack -q 'p\q.arc' ../r.txt)
expect_err 'brimvault: Cannot create file "p\q.arc": its name holds a backslash, which the tool writes only in folder names
'
# With no DEST, extract fills the current folder, as other extractors do.
rm -rf posix/here && mkdir posix/here
(cd posix/here && run 0 "$BV" extract -v ../run/a.arc)
expect_out 'r.txt
'
cmp -s posix/here/r.txt posix/r.txt || fail "extract with no DEST: r.txt not in the current folder"

# --- help and usage errors ------------------------------------------------------------------
# No help text holds a control byte (the choices of --mode were once printed
# as raw bytes 0x00-0x04).
for cmd in "" list test extract pack make-installer info; do
  run 0 "$BV" $cmd --help
  grep -q 'Usage: brimvault' "$T/out" || fail "'$cmd --help' printed no usage line"
  if LC_ALL=C grep -q '[[:cntrl:]]' <(tr -d '\n' <"$T/out"); then fail "'$cmd --help' holds control bytes"; fi
done
# list --json writes one document, not one object per line.
run 0 "$BV" list --help
! grep -qi "one JSON object per file" "$T/out" || fail "list --help: $(grep -i json "$T/out")"
# Usage errors say what was wrong, whole, on stderr with exit 2.
while IFS='|' read -r args want; do
  [ -z "$args" ] && continue
  read -ra argv <<<"$args"
  run 2 "$BV" "${argv[@]}"
  expect_err_has "$want"
  expect_quiet_out
  if LC_ALL=C grep -q '[[:cntrl:]]' <(tr -d '\n' <"$T/err"); then fail "$args: control bytes in stderr"; fi
done <<'ROWS'
frobnicate hand.arc|brimvault: unknown command "frobnicate"; the commands are list, test, extract, info, make-installer, pack
list --frob hand.arc|brimvault: unknown option "--frob"
--frob|brimvault: unknown option "--frob"
extract --hlep|brimvault: unknown option "--hlep"; did you mean "--help"?
list hand.arc --jsno|brimvault: unknown option "--jsno"; did you mean "--json"?
test hand.arc --thread=2|brimvault: unknown option "--thread"; did you mean "--threads"?
make-installer --nmae A --version 1 --exe a.exe -o i.exe hand.arc|brimvault: unknown option "--nmae"; did you mean "--name"?
--vresion|brimvault: unknown option "--vresion"; did you mean "--version"?
info hand.arc other.arc|brimvault: The following argument was not expected: other.arc
extract hand.arc modes-out --mode sometimes|brimvault: --mode: sometimes not in {all,no-overwrite,newer,existing,existing-newer}
extract hand.arc modes-out -n -u|brimvault: give only one of --mode, -o, -n, -u and -f
extract hand.arc modes-out --mode all -o|brimvault: give only one of --mode, -o, -n, -u and -f
list hand.arc --names-encoding nonsense|brimvault: --names-encoding: "nonsense" is not a code page this system converts
list hand.arc --names-encoding cp1252//TRANSLIT|brimvault: --names-encoding: "cp1252//TRANSLIT" is not a code page name
list hand.arc --names-encoding UTF-16|brimvault: --names-encoding: "UTF-16" changes ASCII characters
list hand.arc /|brimvault: "/" names no file
extract hand.arc -C out ./|brimvault: "./" names no file
pack nothing.arc|brimvault: pack needs files to pack: FILE..., or --files-from LIST
ROWS
run 2 "$BV" list hand.arc ''
expect_err_has "brimvault: an empty pattern names no file"
run 2 "$BV" extract hand.arc -C ''
expect_err_has "brimvault: DEST is empty"
# Alone, the tool says what it can do: every command --help lists, one line
# each within 80 columns, and where to read on; a usage error all the same.
run 2 "$BV"
expect_quiet_out
bare=$(cat "$T/err")
run 0 "$BV" --help
want=$(sed -n '/^Subcommands:/,/^$/s/^  \([a-z-]*\) .*/\1/p' "$T/out" | sort | tr '\n' ' ')
got=$(sed -n 's/^  \([a-z-]*\)  .*/\1/p' <<<"$bare" | sort | tr '\n' ' ')
[ -n "$want" ] && [ "$got" = "$want" ] || fail "brimvault alone names '$got', --help '$want'"
grep -qF "'brimvault COMMAND --help'" <<<"$bare" || fail "brimvault alone: no pointer to COMMAND --help: $bare"
[ "$(awk 'length > 80' <<<"$bare")" = "" ] || fail "brimvault alone: lines over 80 columns: $bare"

# --- --volume-size is a hard maximum ----------------------------------------------------------
# No volume is larger than the size, for every method, at the least size
# that works and above it; a smaller size is a usage error naming the least.
mkdir -p vs-small && printf 'a few bytes' >vs-small/a.txt && printf '%0300d' 0 >"vs-small/$(printf 'n%.0s' {1..200})"
for fixture in src vs-small; do
  for method in deflate store lzrw1kh; do
    rm -f vs.*
    run 2 "$BV" pack -q vs.arc "$fixture" --method "$method" --volume-size 64
    least=$(sed -n 's/.*a volume must hold at least \([0-9]*\) bytes.*/\1/p' "$T/err")
    [ -n "$least" ] || { fail "volumes of 64 bytes for $fixture, $method: $(cat "$T/err")"; continue; }
    [ ! -e vs.arc ] || fail "a refused --volume-size wrote an archive"
    run 2 "$BV" pack -q vs.arc "$fixture" --method "$method" --volume-size $((least - 1))
    expect_err_has "brimvault: --volume-size: $((least - 1)) bytes is too small for these files: a volume must hold at least $least bytes"
    for size in "$least" $((least + 1)) $((least + 333)) $((3 * least)) 200000; do
      rm -f vs.*
      run 0 "$BV" pack -q vs.arc "$fixture" --method "$method" --volume-size "$size"
      for v in vs.*; do
        [ "$(stat -c %s "$v")" -le "$size" ] || fail "$fixture, $method: $v is $(stat -c %s "$v") bytes, over $size"
      done
      run 0 "$BV" test vs.arc
    done
  done
done
rm -f vs.*

# --- sizes with units ---------------------------------------------------------------------------
# K, M, G, T (and KiB ...) count 1024s, KB ... 1000s: the same volumes as
# the byte count.
while IFS='|' read -r size bytes; do
  run 0 "$BV" pack -q "units-a.arc" src --volume-size "$size"
  run 0 "$BV" pack -q "units-b.arc" src --volume-size "$bytes"
  for v in arc 002 003 004 005 006 007; do
    [ -e "units-a.$v" ] || [ -e "units-b.$v" ] || continue
    cmp -s "units-a.$v" "units-b.$v" || fail "--volume-size $size differs from $bytes in .$v"
  done
  rm -f units-a.* units-b.*
done <<'ROWS'
100K|102400
100k|102400
100KiB|102400
100KB|100000
1M|1048576
1GiB|1073741824
17K|17408
ROWS
while IFS='|' read -r size want; do
  run 2 "$BV" pack -q units.arc src --volume-size "$size"
  expect_err "brimvault: --volume-size: \"$size\" $want
Run 'brimvault --help' or 'brimvault COMMAND --help' for more information.
"
  [ ! -e units.arc ] || fail "--volume-size $size: an archive was written"
done <<'ROWS'
3X|has a unit this tool does not know: K, M, G and T (KiB, MiB, ...) count 1024s, KB, MB, GB and TB count 1000s
1.5M|is not a size: give a whole number of bytes, with K, M, G or T after it for KiB, MiB, GiB or TiB (e.g. 64K, 3M, 1GiB)
-5|is not a size: give a whole number of bytes, with K, M, G or T after it for KiB, MiB, GiB or TiB (e.g. 64K, 3M, 1GiB)
99999999999999999999|is too large
9999999T|is too large
2T|is outside 64 bytes to 1 TiB
63|is outside 64 bytes to 1 TiB
ROWS

# --- choosing files: patterns and --exclude -------------------------------------------------------
# Each row: the arguments after the archive, the exit code, and the files
# listed (the last part of each name).
names_of() { cut -f3 "$T/out" | sed -n 's/.*\\//p' | tr '\n' ' '; }
while IFS='|' read -r args code want; do
  [ -z "$args" ] && continue
  read -ra argv <<<"$args"
  run "$code" "$BV" test rt-deflate.arc "${argv[@]}"
  run "$code" "$BV" list rt-deflate.arc "${argv[@]}"
  [ "$(names_of)" = "$want" ] || fail "list $args: took '$(names_of)', wanted '$want'"
done <<'ROWS'
*.txt|0|manual.txt zero.txt readme.txt 
bin|0|exact16k.bin noise.bin 
src/app/*.txt|0|readme.txt 
src/app/**/*.txt|0|manual.txt zero.txt readme.txt 
src/app/docs|0|manual.txt zero.txt 
docs/|0|manual.txt zero.txt 
d:\src\app\readme.txt|0|readme.txt 
[em]*.??? --exclude *.bin|0|manual.txt 
*.txt --exclude docs|0|readme.txt 
--exclude src|0|
*.TXT|1|
nothing *.bin|1|exact16k.bin noise.bin 
app/*.txt|1|
[*]|1|
[readme.txt]|1|
[readme.txt,zero.txt]|1|
[]|1|
ROWS
# Brackets and commas reach the matcher as typed, never read as a list.
run 1 "$BV" list rt-deflate.arc '[*]' '[readme.txt,zero.txt]' '[]'
expect_err "brimvault: \"[*]\": no file in the archive matches
brimvault: \"[readme.txt,zero.txt]\": no file in the archive matches
brimvault: \"[]\": no file in the archive matches
"
run 1 "$BV" list rt-deflate.arc nothing '*.bin' 'app/*.txt'
expect_err "brimvault: \"nothing\": no file in the archive matches
brimvault: \"app/*.txt\": no file in the archive matches
"
# A pattern that takes only an excluded file has matched: no complaint.
run 0 "$BV" list rt-deflate.arc readme.txt --exclude '*.txt'
expect_out "0 files, 0 bytes
"
# test passes over the files not taken, and compares only the others.
run 0 "$BV" test rt-deflate.arc '*.txt'
expect_out "3 files, 200007 bytes: no errors; every byte vouched for by the archive's seal
"
run 0 "$BV" test listed.arc --exclude a.txt
expect_out "0 files, 0 bytes: no errors; 0 verified by checksum, 0 with no checksum in this format
"
# extract: DEST then patterns, or -C/-d/--directory and every argument a pattern.
while IFS='|' read -r args code want; do
  [ -z "$args" ] && continue
  rm -rf sel
  read -ra argv <<<"$args"
  run "$code" "$BV" extract rt-deflate.arc "${argv[@]}"
  got=$( (cd sel 2>/dev/null && find . -type f | sort | sed 's|.*/||' | tr '\n' ' '))
  [ "$got" = "$want" ] || fail "extract $args: wrote '$got', wanted '$want'"
done <<'ROWS'
sel|0|exact16k.bin noise.bin manual.txt zero.txt readme.txt 
sel *.txt|0|manual.txt zero.txt readme.txt 
sel bin docs/zero.txt|1|exact16k.bin noise.bin 
sel bin **/zero.txt|0|exact16k.bin noise.bin zero.txt 
-C sel|0|exact16k.bin noise.bin manual.txt zero.txt readme.txt 
-C sel readme.txt|0|readme.txt 
-d sel readme.txt noise.bin|0|noise.bin readme.txt 
--directory sel --exclude src/app/bin --exclude docs|0|readme.txt 
readme.txt -C sel|0|readme.txt 
-C sel readme.txt nothing|1|readme.txt 
--flat -C sel *.bin|0|exact16k.bin noise.bin 
-C sel [readme.txt]|1|
sel [readme.txt] zero.txt|1|zero.txt 
ROWS
run 1 "$BV" extract rt-deflate.arc -C sel readme.txt nothing
expect_err "brimvault: \"nothing\": no file in the archive matches
brimvault: 1 file restored, 0 skipped, 0 failed; 7 bytes in T
"
# Files not taken are not counted as skipped; the mode's skips are.
run 0 "$BV" extract rt-deflate.arc -C sel-n -q
run 0 "$BV" extract rt-deflate.arc -C sel-n -n '*.txt'
expect_err "brimvault: 0 files restored, 3 skipped, 0 failed; 0 bytes in T
"
# Unsafe names outside the patterns are passed over without a word.
run 0 "$BV" extract climb.arc -C climb-sel ok.txt
expect_err "brimvault: 1 file restored, 0 skipped, 0 failed; 2 bytes in T
"
# A file not taken is passed over as the mode passes over one: damage inside
# its deflate data goes unseen, damage to the framing still ends the command.
run 0 "$BV" extract crc.arc -C crc-sel --exclude a.txt
run 0 "$BV" test crc.arc --exclude a.txt
{ le32 0; le32 5; le32 1; text 'd:\a.txt'; le32 0; printf 'EC2\0'; le32 -70000; } >badlen.arc
run 1 "$BV" extract badlen.arc -C badlen-sel --exclude a.txt
expect_err_has "Invalid chunk length"
run 1 "$BV" list badlen.arc --exclude a.txt
expect_err_has "Invalid chunk length"

# --- -o, -n, -u, -f: --mode in the letters of other tools ---------------------------------------------
# In the folder: readme.txt newer than the archive's, manual.txt older, no
# other file. Each row: the switch, then readme's and manual's first bytes
# and how many files there are afterwards.
while IFS='|' read -r switch readme manual count; do
  rm -rf modes && mkdir -p modes/src/app/docs
  printf 'mine' >modes/src/app/readme.txt && touch -d '2020-01-01' modes/src/app/readme.txt
  printf 'old' >modes/src/app/docs/manual.txt && touch -d '1990-01-01' modes/src/app/docs/manual.txt
  run 0 "$BV" extract rt-deflate.arc -C modes $switch -q
  [ "$(head -c 4 modes/src/app/readme.txt)" = "$readme" ] || fail "$switch: readme.txt is $(cat modes/src/app/readme.txt)"
  [ "$(head -c 3 modes/src/app/docs/manual.txt)" = "$manual" ] || fail "$switch: manual.txt changed wrongly"
  [ "$(find modes -type f | wc -l)" -eq "$count" ] || fail "$switch: $(find modes -type f | wc -l) files"
done <<ROWS
-o|$(printf 'hell')|a l|5
--overwrite|$(printf 'hell')|a l|5
-n|mine|old|5
--no-overwrite|mine|old|5
-u|mine|a l|5
--update|mine|a l|5
-f|mine|a l|2
--freshen|mine|a l|2
--mode existing|$(printf 'hell')|a l|2
ROWS

# --- -v: one line per file on stdout ---------------------------------------------------------------------
run 0 "$BV" extract rt-deflate.arc -C verbose -v -q '*.txt'
expect_out "verbose/src/app/docs/manual.txt
verbose/src/app/docs/zero.txt
verbose/src/app/readme.txt
"
expect_err ""
run 0 "$BV" extract rt-deflate.arc verbose -v -n '*.txt'
expect_out ""
run 0 "$BV" extract rt-deflate.arc verbose-flat -v --flat bin
expect_out "verbose-flat/exact16k.bin
verbose-flat/noise.bin
"
run 0 "$BV" test rt-deflate.arc -v
expect_out "verified	src/app/bin/exact16k.bin
verified	src/app/bin/noise.bin
verified	src/app/docs/manual.txt
verified	src/app/docs/zero.txt
verified	src/app/readme.txt
5 files, 516391 bytes: no errors; every byte vouched for by the archive's seal
"
run 0 "$BV" pack verbose.arc src/app/docs src/app/readme.txt -v -q
expect_out "src/app/docs/manual.txt
src/app/docs/zero.txt
src/app/readme.txt
"

# --- pack --files-from and --exclude ---------------------------------------------------------------------
printf 'src/app/readme.txt\n\nsrc/app/docs\r\n' >list.txt
run 0 "$BV" pack -q from.arc --files-from list.txt src/app/bin/exact16k.bin --exclude zero.txt
run 0 "$BV" list from.arc
[ "$(cut -f3 "$T/out" | tr '\n' ' ')" = 'd:\src\app\bin\exact16k.bin d:\src\app\readme.txt d:\src\app\docs\manual.txt 3 files, 216391 bytes ' ] ||
  fail "--files-from: $(cat "$T/out")"
printf 'src/app/readme.txt\n' | "$BV" pack -q from-stdin.arc --files-from - >"$T/out" 2>"$T/err" ||
  fail "--files-from -: $(cat "$T/err")"
run 0 "$BV" list from-stdin.arc
expect_out "7	1999-12-31 23:59:58	d:\\src\\app\\readme.txt
1 file, 7 bytes
"
run 1 "$BV" pack -q from-missing.arc --files-from no-such-list.txt
expect_err "brimvault: cannot read the list of files \"no-such-list.txt\": No such file or directory
"
# A list is bounded: a device is refused unread, a pipe that never ends or
# holds no line breaks ends in a message, not in all the memory there is.
while IFS='@' read -r code how want; do
  timeout -s KILL 30 bash -c "$how" _ "$BV" >"$T/out" 2>"$T/err" </dev/null
  rc=$?
  [ "$rc" -eq "$code" ] || fail "--files-from, $how -> exit $rc, wanted $code (stderr: $(cat "$T/err"))"
  expect_err "brimvault: $want
"
  [ ! -e from-dev.arc ] || fail "--files-from, $how: an archive was written"
done <<'ROWS'
2@"$1" pack -q from-dev.arc --files-from /dev/urandom@--files-from: "/dev/urandom" is a device, not a list of files: name a file, or pipe the list in
2@"$1" pack -q from-dev.arc --files-from - </dev/zero@--files-from: standard input is a device, not a list of files: name a file, or pipe the list in
1@cat /dev/zero | "$1" pack -q from-dev.arc --files-from -@--files-from: line 1 of standard input is longer than 4096 bytes, which no path is; is it a list of files, one per line?
1@rm -f lf; mkfifo lf; (printf 'src\n'; cat /dev/zero) >lf & "$1" pack -q from-dev.arc --files-from lf@--files-from: line 2 of "lf" is longer than 4096 bytes, which no path is; is it a list of files, one per line?
1@yes src/app/readme.txt | "$1" pack -q from-dev.arc --files-from -@--files-from: standard input holds more than 32 MiB; name folders rather than every file in them
ROWS
# An excluded folder is not walked: nothing below it is noted or packed.
mkdir -p excl/keep excl/skip && printf 'k' >excl/keep/k.txt && ln -s /dev/null excl/skip/dev
run 0 "$BV" pack excl.arc excl --exclude skip
expect_err_has "brimvault: 1 file, 1 byte packed into excl.arc: 1 volume, "
! grep -q skipping "$T/err" || fail "an excluded folder was walked: $(cat "$T/err")"
run 0 "$BV" list excl.arc
[ "$(cut -f3 "$T/out" | head -1)" = 'd:\excl\keep\k.txt' ] || fail "--exclude packed $(cat "$T/out")"

# --- - as SOURCE: standard input --------------------------------------------------------------------------
mkdir -p tmpd
"$BV" list rt-deflate.arc >list-by-name.out
for how in file pipe; do
  if [ "$how" = file ]; then
    "$BV" list - <rt-deflate.arc >"$T/out" 2>"$T/err" || fail "list - <file: $(cat "$T/err")"
  else
    cat rt-deflate.arc | TMPDIR="$T/tmpd" "$BV" list - >"$T/out" 2>"$T/err" || fail "list - from a pipe: $(cat "$T/err")"
  fi
  cmp -s "$T/out" list-by-name.out || fail "list - ($how): $(cat "$T/out")"
done
# Past the 1 MiB kept in memory, a temporary file that no name refers to.
head -c 1500000 /dev/urandom >stdin-big.bin
run 0 "$BV" pack -q stdin-big.arc stdin-big.bin --method store
cat stdin-big.arc | TMPDIR="$T/tmpd" "$BV" extract - -C stdin-out >"$T/out" 2>"$T/err" || fail "extract - (spilled): $(cat "$T/err")"
cmp -s stdin-big.bin stdin-out/stdin-big.bin || fail "extract - (spilled) wrote other bytes"
[ -z "$(ls -A tmpd)" ] || fail "standard input left a temporary behind: $(ls -A tmpd)"
cat fake.exe | "$BV" test - >"$T/out" 2>"$T/err" || fail "test - (an installer): $(cat "$T/err")"
expect_out "3 files, 39 bytes: no errors; 1 verified by checksum, 2 with no checksum in this format; no file list to compare with
"
# A device is no pipe: refused at once, never spooled (/dev/zero would fill
# the disk up to the spool's bound first).
for cmd in list test info "extract -C stdin-dev"; do
  read -ra argv <<<"$cmd"
  TMPDIR="$T/tmpd" timeout -s KILL 20 "$BV" "${argv[@]}" - </dev/zero >"$T/out" 2>"$T/err"
  rc=$?
  [ "$rc" -eq 3 ] || fail "$cmd - </dev/zero -> exit $rc, wanted 3 (stderr: $(cat "$T/err"))"
  expect_err "brimvault: standard input is a device, not an archive: redirect a file into it or pipe one in
"
done
[ -z "$(ls -A tmpd)" ] || fail "a device on standard input left a temporary behind: $(ls -A tmpd)"
# A volume set needs its other files: refused, saying why.
for cmd in list test; do
  cat rt-deflate-v.arc | "$BV" "$cmd" - >"$T/out" 2>"$T/err"
  rc=$?
  [ "$rc" -eq 3 ] || fail "$cmd - (a volume set) -> exit $rc, wanted 3"
  expect_err_has "brimvault: the archive goes on in another volume, and a volume set cannot be read from standard input: name its first volume as SOURCE"
done
cat rt-deflate-v.arc | "$BV" extract - -C stdin-vol >"$T/out" 2>"$T/err"
[ $? -eq 3 ] || fail "extract - (a volume set) did not fail with exit 3"
expect_err_has "brimvault: the archive goes on in another volume, and a volume set cannot be read from standard input: name its first volume as SOURCE"
if command -v script >/dev/null; then
  script -qec "$BV list -" /dev/null </dev/null | tr -d '\r' >stdin-tty.out
  grep -qF 'brimvault: standard input is a terminal: pipe an archive or installer into it' stdin-tty.out ||
    fail "list - on a terminal: $(cat stdin-tty.out)"
fi

# --- --names-encoding: stored names in a Windows code page ----------------------------------------------
# "café.txt" and "€.txt" in Windows-1252, and a name with 0x81, which it
# leaves undefined.
{ le32 0; le32 3; le32 3
  text $'d:\\n\\caf\xe9.txt'; le32 0; printf 'EC2\0'; le32 -1; printf '1'; le32 0
  text $'d:\\n\\\x80.txt'; le32 0; printf 'EC2\0'; le32 -1; printf '2'; le32 0
  text $'d:\\n\\bad\x81.txt'; le32 0; printf 'EC2\0'; le32 -1; printf '3'; le32 0; le32 0; } >cp.arc
run 0 "$BV" list cp.arc
expect_out "1	1980-00-00 00:00:00	d:\\n\\café.txt
1	1980-00-00 00:00:00	d:\\n\\€.txt
1	1980-00-00 00:00:00	d:\\n\\bad$(printf '\x81').txt
3 files, 3 bytes
"
expect_err "brimvault: warning: d:\\n\\bad\\x81.txt: \"bad\\x81.txt\" does not convert from windows-1252 to UTF-8; listed as stored
"
run 0 "$BV" list cp.arc --names-encoding cp437 'caf*'
expect_out "1	1980-00-00 00:00:00	d:\\n\\cafΘ.txt
1 file, 1 byte
"
"$BV" list cp.arc --names-encoding raw >cp-raw.out 2>"$T/err"
cmp -s cp-raw.out <(printf '1\t1980-00-00 00:00:00\td:\\n\\caf\xe9.txt\n1\t1980-00-00 00:00:00\td:\\n\\\x80.txt\n1\t1980-00-00 00:00:00\td:\\n\\bad\x81.txt\n3 files, 3 bytes\n') ||
  fail "list --names-encoding raw changed the names: $(od -c cp-raw.out | head)"
expect_err ""
run 1 "$BV" extract cp.arc cp-out
expect_err "brimvault: cp-out/n/bad\\x81.txt: \"bad\\x81.txt\" does not convert from windows-1252 to UTF-8 (--names-encoding raw keeps it as stored)
brimvault: 2 files restored, 0 skipped, 1 failed; 2 bytes in T
"
[ "$(cat cp-out/n/café.txt cp-out/n/€.txt)" = 12 ] || fail "extract in UTF-8: $(ls cp-out/n)"
run 1 "$BV" test cp.arc
expect_err "brimvault: d:/n/bad\\x81.txt: \"bad\\x81.txt\" does not convert from windows-1252 to UTF-8
brimvault: 3 files tested, 1 failed; 2 bytes in T
"
run 0 "$BV" extract cp.arc cp-raw --names-encoding raw
[ "$(cat "cp-raw/n/caf$(printf '\xe9').txt" "cp-raw/n/bad$(printf '\x81').txt")" = 13 ] || fail "extract raw: $(ls cp-raw/n | od -c)"
# The mode is judged on the converted name: café.txt is there already.
run 0 "$BV" extract cp.arc cp-out -n 'caf*'
expect_err "brimvault: 0 files restored, 1 skipped, 0 failed; 0 bytes in T
"
# pack stores UTF-8 names in the code page, and refuses those it cannot hold.
rm -rf cpsrc && mkdir cpsrc && printf 'u' >cpsrc/ünï.txt
run 0 "$BV" pack -q cp-pack.arc cpsrc
"$BV" list cp-pack.arc --names-encoding raw | cut -f3 | head -1 >cp-pack.out
cmp -s cp-pack.out <(printf 'd:\\cpsrc\\\xfcn\xef.txt\n') || fail "pack stored $(od -c cp-pack.out)"
printf 'j' >cpsrc/日本.txt
run 1 "$BV" pack -q cp-pack2.arc cpsrc
expect_err_has "brimvault: cannot store \"cpsrc/日本.txt\" as it is named: \"日本.txt\" does not convert from UTF-8 to windows-1252"
[ ! -e cp-pack2.arc ] || fail "an unconvertible name was written"
run 0 "$BV" pack -q cp-pack2.arc cpsrc --skip-unsafe-names
expect_err_has "skipping \"cpsrc/日本.txt\""
run 0 "$BV" pack -q cp-pack3.arc cpsrc --names-encoding utf-8
run 0 "$BV" list cp-pack3.arc --names-encoding utf-8 '日*'
[ "$(cut -f3 "$T/out" | tr '\n' ' ')" = 'd:\cpsrc\日本.txt 1 file, 1 byte ' ] || fail "utf-8 names: $(cat "$T/out")"
run 1 "$BV" pack -q cp-title.arc cpsrc/ünï.txt --title 'Ω'
expect_err_has "the title cannot be stored"

# --- info and list --json: an archive, a volume set, installers ---------------------------------------------------------
run 0 "$BV" info rt-deflate-v.arc
expect_out "source:     rt-deflate-v.arc (archive)
title:      (none)
volumes:    4
seal:       present, and every byte matches it
files:      5
size:       516391 bytes
methods:    deflate 2, store 3
file list:  agrees with the files
"
run 0 "$BV" info --json rt-deflate-v.arc
expect_out '{"source":"rt-deflate-v.arc","installer":null,"archive":{"title":"","title_length":0,"volumes":4,"files":5,"decoded_bytes":516391,"methods":{"deflate":2,"store":3},"file_list":{"present":true,"agrees":true,"problem_count":0,"problems":[]},"header":{"files":5,"total_bytes":516597,"agrees":true},"seal":{"present":true,"sound":true}}}
'
run 0 "$BV" list --json rt-deflate-v.arc
expect_out '{"files":[
{"stored":"d:\\src\\app\\bin\\exact16k.bin","path":"src/app/bin/exact16k.bin","size":16384,"date":"2001-02-03 04:05:06","method":"deflate","volume":1},
{"stored":"d:\\src\\app\\bin\\noise.bin","path":"src/app/bin/noise.bin","size":300000,"date":"2001-02-03 04:05:06","method":"store","volume":1},
{"stored":"d:\\src\\app\\docs\\manual.txt","path":"src/app/docs/manual.txt","size":200000,"date":"2001-02-03 04:05:06","method":"deflate","volume":4},
{"stored":"d:\\src\\app\\docs\\zero.txt","path":"src/app/docs/zero.txt","size":0,"date":"2001-02-03 04:05:06","method":"store","volume":4},
{"stored":"d:\\src\\app\\readme.txt","path":"src/app/readme.txt","size":7,"date":"1999-12-31 23:59:58","method":"store","volume":4}
],"summary":{"files":5,"bytes":516391}}
'
run 0 "$BV" list --json rt-lzrw1kh.arc 'zero*'
expect_out '{"files":[
{"stored":"d:\\src\\app\\docs\\zero.txt","path":"src/app/docs/zero.txt","size":0,"date":"2001-02-03 04:05:06","method":"lzrw1kh","volume":1}
],"summary":{"files":1,"bytes":0}}
'
run 1 "$BV" list --json rt-deflate.arc nothing
expect_out '{"files":[],"summary":{"files":0,"bytes":0}}
'
# Names as stored, escaped per RFC 8259; bytes that are not UTF-8 also in hex;
# a name extract refuses has no path.
run 0 "$BV" list --json esc.arc
expect_out '{"files":[
{"stored":"d:\\e\\\u001b[31mred\nx.txt","path":null,"refused":"Unsafe file name, not restored","size":1,"date":"1980-00-00 00:00:00","method":"store","volume":1},
{"stored":"d:\\e\\a\u0000b.txt","path":null,"refused":"Unsafe file name, not restored","size":1,"date":"1980-00-00 00:00:00","method":"store","volume":1}
],"summary":{"files":2,"bytes":2}}
'
run 0 "$BV" list --json cp.arc 'caf*' 'bad*'
expect_out '{"files":[
{"stored":"d:\\n\\caf�.txt","stored_hex":"643a5c6e5c636166e92e747874","path":"n/café.txt","size":1,"date":"1980-00-00 00:00:00","method":"store","volume":1},
{"stored":"d:\\n\\bad�.txt","stored_hex":"643a5c6e5c626164812e747874","path":null,"refused":"the name does not convert from windows-1252 to UTF-8","size":1,"date":"1980-00-00 00:00:00","method":"store","volume":1}
],"summary":{"files":2,"bytes":2}}
' 
# A list entry that claims two million files in 4 MB of archive: what the
# commands hold stays bounded by the list's own capped text, not by its
# lines (this once took 1.5 GB). Under a cap of 300 MB of address space,
# where the sanitizers' reservations allow one.
python3 - <<'PY'
import struct, zlib
le = lambda v: struct.pack("<i", v)
lines = b"".join(b"d:\\%07d\t0=0\r\n" % i for i in range(2000000))
out = bytearray(le(0) + le(len(lines) + 1) + le(1) + le(9) + b"FILE:LIST" + le(0) + b"EC2\0")
for i in range(0, len(lines), 16384):
    c = zlib.compress(lines[i:i + 16384], 9)
    out += le(len(c)) + c
out += le(0) + le(9) + b"d:\\ok.txt" + le(0) + b"EC2\0" + le(-1) + b"x" + le(0) + le(0)
open("listbomb.arc", "wb").write(out)
PY
# (The symbols are read whole: grep -q stopping early would fail the pipe.)
# glibc reserves 64 MB of address space for each thread's own heap, so with a
# thread per core the cap would measure the machine's cores, not the list:
# two heaps are allowed, whatever the threads.
capped() {
  case "$(nm -D "$BV" 2>/dev/null)" in
    *__asan_init*) "$@" ;;
    *) (ulimit -v 300000; MALLOC_ARENA_MAX=2 "$@") ;;
  esac
}
for cmd in list test info; do
  capped "$BV" "$cmd" listbomb.arc >"$T/out" 2>"$T/err"
  grep -qF "the file list is too long to compare with" "$T/out" "$T/err" ||
    fail "$cmd listbomb.arc: $(tail -2 "$T/err")"
  grep -q "Killed\|bad_alloc\|memory" "$T/err" && fail "$cmd listbomb.arc ran out of memory: $(tail -2 "$T/err")"
done

# A list naming thousands of files the archive lacks (some with names longer
# than any stored name can be) is said in a few lines: ten of a kind, cut
# to the longest stored name, then the count of the rest. It once wrote
# 154 MB of messages for a 90 KB list, and info counted 100 places.
python3 - <<'PY'
import struct, zlib
le = lambda v: struct.pack("<i", v)
lines = b"".join(b"d:\\" + bytes([65 + i]) * 40000 + b"\t0=0\r\n" for i in range(3))
lines += b"".join(b"d:\\absent%05d\t0=0\r\n" % i for i in range(5000)) + b"d:\\ok.txt\t0=1\r\n"
out = bytearray(le(0) + le(len(lines) + 1) + le(5004) + le(9) + b"FILE:LIST" + le(0) + b"EC2\0")
for i in range(0, len(lines), 16384):
    c = zlib.compress(lines[i:i + 16384], 9)
    out += le(len(c)) + c
out += le(0) + le(9) + b"d:\\ok.txt" + le(0) + b"EC2\0" + le(-1) + b"x" + le(0) + le(0)
open("absent.arc", "wb").write(out)
PY
absent_said() {
  [ "$(grep -c "in the archive's file list, but not in the archive" "$T/$1")" = 10 ] ||
    fail "$2: $(grep -c "in the archive's file list, but not in the archive" "$T/$1") lines of absent files"
  grep -q "4993 more named in the archive's file list are not in the archive" "$T/$1" ||
    fail "$2: no count of the rest: $(tail -c 300 "$T/$1")"
  grep -q "AAAAA\.\.\.: in the archive's file list" "$T/$1" || fail "$2: a long name is not cut"
  [ "$(stat -c %s "$T/$1")" -lt 120000 ] || fail "$2: $(stat -c %s "$T/$1") bytes of messages"
}
for cmd in list test "extract -q -C absent-out"; do
  read -ra argv <<<"$cmd"
  run 1 "$BV" "${argv[@]}" absent.arc
  absent_said err "$cmd"
done
run 1 "$BV" info absent.arc
absent_said out info
expect_out_has "file list:  disagrees with the files in 5003 places"
run 1 "$BV" info --json absent.arc
expect_out_has '"problem_count":5003,'

# The list entry that disagrees, and a title.
run 1 "$BV" info listed.arc
expect_out "source:     listed.arc (archive)
title:      (none)
volumes:    1
seal:       none (an archive made before seals, or by another writer)
files:      1
size:       3 bytes
methods:    store 1
file list:  disagrees with the files in 1 place
            - d:\\h\\a.txt: decoded to 3 bytes; the file list says 4
"
run 0 "$BV" info hand.arc --json
expect_out '{"source":"hand.arc","installer":null,"archive":{"title":"demo","title_length":4,"volumes":1,"files":3,"decoded_bytes":39,"methods":{"deflate":1,"store":1,"lzrw1kh":1},"file_list":{"present":false,"agrees":false,"problem_count":0,"problems":[]},"header":{"files":3,"total_bytes":46,"agrees":false},"seal":{"present":false,"sound":false}}}
'
# An installer: the fields stamped by make-installer, where the archive is,
# no signature; then the same installer signed (a certificate table after
# the trailer, named by the PE header's security directory).
signed_stub_image() {
  printf 'MZ'; zeros 58; le32 64; printf 'PE\0\0'; zeros 2; printf '\1\0'; zeros 12; printf '\xe0\0'; zeros 2
  printf '\x0b\x01'; zeros 90; le32 16; zeros 32; le32 0; le32 0; zeros 88  # optional header, 16 directories
  zeros 16; le32 128; le32 352; zeros 16                                    # one section at 352, 128 bytes
  printf 'Brimvault:FIELDS'; field "" 50; zeros 2; field "" 10; zeros 2; field "" 20; zeros 28
}
signed_stub_image >signed-stub.exe
mi 0 signed-stub.exe hand.arc lzrw.txt inst-signed.exe
size=$(stat -c %s inst-signed.exe)
{ le32 16; printf '\0\2\2\0'; zeros 8; } >>inst-signed.exe
{ le32 "$size"; le32 16; } | dd of=inst-signed.exe bs=1 seek=216 conv=notrunc status=none
for exe in inst.exe inst-signed.exe; do
  run 0 "$BV" info "$exe"
  [ "$exe" = inst.exe ] && at=256 || at=480
  [ "$exe" = inst.exe ] && sig=none || sig="attached (a certificate table follows the trailer)"
  [ "$exe" = inst.exe ] && rest="title:      (none)
volumes:    1
seal:       present, and every byte matches it
files:      5
size:       516391 bytes
methods:    deflate 2, store 3
file list:  agrees with the files" || rest="title:      demo
volumes:    1
seal:       none (an archive made before seals, or by another writer)
files:      3
size:       39 bytes (the header says 46)
methods:    deflate 1, store 1, lzrw1kh 1
file list:  none"
  [ "$exe" = inst.exe ] && exename=readme.txt || exename=lzrw.txt
  # The archive with its seal, when it has one.
  [ "$exe" = inst.exe ] && arcsize=$(stat -c %s rt-deflate.arc) || arcsize=$(stat -c %s hand.arc)
  expect_out "source:     $exe (installer)
name:       App
version:    1.0
exe:        $exename
settings:   none (every file directly in its folder, a desktop shortcut, no uninstaller)
archive:    $arcsize bytes at offset $at
signature:  $sig
$rest
"
done
run 0 "$BV" info --json inst-signed.exe
expect_out "{\"source\":\"inst-signed.exe\",\"installer\":{\"name\":\"App\",\"version\":\"1.0\",\"exe\":\"lzrw.txt\",\"settings\":{\"keep_folders\":false,\"start_menu\":false,\"per_user\":false,\"uninstall\":false,\"publisher\":null,\"unknown_flags\":0},\"archive_offset\":480,\"archive_size\":$(stat -c %s hand.arc),\"signed\":true},\"archive\":{\"title\":\"demo\",\"title_length\":4,\"volumes\":1,\"files\":3,\"decoded_bytes\":39,\"methods\":{\"deflate\":1,\"store\":1,\"lzrw1kh\":1},\"file_list\":{\"present\":false,\"agrees\":false,\"problem_count\":0,\"problems\":[]},\"header\":{\"files\":3,\"total_bytes\":46,\"agrees\":false},\"seal\":{\"present\":false,\"sound\":false}}}
"
run 0 "$BV" list --json inst-signed.exe 'lzrw*'
expect_out '{"files":[
{"stored":"d:\\h\\lzrw.txt","path":"h/lzrw.txt","size":29,"date":"1996-01-01 00:00:00","method":"lzrw1kh","volume":1}
],"summary":{"files":1,"bytes":29}}
'
cat inst-signed.exe | "$BV" info - >"$T/out" 2>"$T/err" || fail "info - (signed installer): $(cat "$T/err")"
grep -qx 'source:     standard input (installer)' "$T/out" || fail "info -: $(cat "$T/out")"
grep -qx 'signature:  attached (a certificate table follows the trailer)' "$T/out" || fail "info -: $(cat "$T/out")"
# An installer whose program holds no field block: said, and the rest shown.
run 0 "$BV" info fake.exe
expect_out_has "fields:     no installer fields in its program (not made from our stub)"
expect_out_has "archive:    $(stat -c %s hand.arc) bytes at offset 88"
run 1 "$BV" info cut.arc
expect_err_has "the archive is cut short"

# --- an installer's settings: stored in its seal, shown by info --------------------------------------
run 0 "$BV" make-installer -q --stub stub.exe --name App --version 1.0 --exe readme.txt --keep-folders \
  --start-menu --per-user --uninstall --publisher 'Brass & Söhne' -o set-all.exe src/app
# Folders kept: nothing is flattened, so nothing is said. The folder given is
# the program's layout: its files are stored by their paths below it.
expect_err ""
run 0 "$BV" list set-all.exe
expect_out_has "d:\\bin\\noise.bin"
expect_out_has "d:\\readme.txt"
run 0 "$BV" info set-all.exe
expect_out_has "settings:   keeps folders, Start-menu shortcut, per-user folder, uninstaller"
expect_out_has "publisher:  Brass & Söhne"
expect_out_has "seal:       present, and every byte matches it"
run 0 "$BV" info --json set-all.exe
expect_out_has '"settings":{"keep_folders":true,"start_menu":true,"per_user":true,"uninstall":true,"publisher":"Brass & Söhne","unknown_flags":0}'
run 0 "$BV" test set-all.exe
expect_out "5 files, 516391 bytes: no errors; every byte vouched for by the archive's seal
"
# Each alone, packed or carried: an archive's seal takes the section, the rest
# of the archive copied byte for byte.
for row in "--keep-folders|keeps folders" "--start-menu|Start-menu shortcut" \
  "--per-user|per-user folder" "--uninstall|uninstaller"; do
  option=${row%%|*}
  run 0 "$BV" make-installer -q --stub stub.exe --archive rt-deflate.arc --name App --version 1.0 \
    --exe readme.txt "$option" -o set-one.exe
  run 0 "$BV" info set-one.exe
  expect_out_has "settings:   ${row#*|}"
  run 0 "$BV" test set-one.exe
  expect_out_has "every byte vouched for by the archive's seal"
  arc=$(unsealed_size rt-deflate.arc)
  cmp -s <(head -c $((256 + arc)) set-one.exe) <(head -c $((256 + arc)) inst.exe) ||
    fail "make-installer $option --archive: the archive before its seal changed"
done
# Where the settings cannot go or be kept: refused, nothing written.
cp inst.exe inst-before.exe
# Files that would install where the uninstaller and its record go.
mkdir -p own-flat/sub own-kept/sub
echo r >own-flat/readme.txt
echo u >own-flat/sub/Uninstall.EXE
echo r >own-kept/readme.txt
echo d >own-kept/uninstall.dat
echo u >own-kept/sub/uninstall.exe
while IFS='|' read -r label args want; do
  read -ra argv <<<"$args"
  run 1 "$BV" make-installer -q --stub stub.exe --name App --version 1.0 --exe readme.txt "${argv[@]}" \
    -o inst.exe
  expect_err_has "$want"
  cmp -s inst.exe inst-before.exe || fail "make-installer, $label: the previous installer changed"
done <<'ROWS'
an archive without a seal|--archive hand.arc --keep-folders|"hand.arc" cannot carry the installer's settings: it ends in no seal
a file flattened onto the uninstaller|--uninstall own-flat|"d:\own-flat\sub\Uninstall.EXE" with --uninstall: it installs as "uninstall.exe", the uninstaller's own name
a file at the record's name, folders kept|--uninstall --keep-folders own-kept|"d:\uninstall.dat" with --uninstall: it installs as "uninstall.dat"
a publisher past 255 bytes|--uninstall --publisher PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP src|is 260 bytes in windows-1252; an installer holds 255
ROWS
printf -v ctl 'Brass\tSons'
run 1 "$BV" make-installer -q --stub stub.exe --name App --version 1.0 --exe readme.txt --uninstall \
  --publisher "$ctl" -o inst.exe src
expect_err_has "holds a control character"
cmp -s inst.exe inst-before.exe || fail "make-installer, a tab in --publisher: the previous installer changed"
run 0 "$BV" make-installer -q --stub stub.exe --name App --version 1.0 --exe readme.txt --keep-folders \
  --publisher Brass -o set-pub.exe src/app
expect_err "brimvault: warning: --publisher is shown only with --uninstall, which registers the program
"
# A section that does not hold together under a CRC that does (what a
# faulty builder would write): the seal is damaged, for every command alike.
cp set-one.exe bad-section.exe
end=$(($(stat -c %s bad-section.exe) - 4))
while [ "$(od -An -tu1 -j $((end - 1)) -N1 bad-section.exe | tr -d ' ')" = 0 ]; do end=$((end - 1)); done
length=$(od -An -tu4 --endian=little -j $((end - 8)) -N4 bad-section.exe | tr -d ' ')
at=$(LC_ALL=C grep -obUaF INST bad-section.exe | tail -1 | cut -d: -f1)
printf '\11' | dd of=bad-section.exe bs=1 seek=$((at + 12)) conv=notrunc status=none  # p = 9 > n - 8
head -c $((end - 12)) bad-section.exe | tail -c $((length - 12)) | gzip -c | tail -c 8 | head -c 4 |
  dd of=bad-section.exe bs=1 seek=$((end - 12)) conv=notrunc status=none
for cmd in test list "extract -C bad-section-out"; do
  read -ra argv <<<"$cmd"
  run 1 "$BV" "${argv[@]}" bad-section.exe
  expect_err_has "volume 1 is damaged: its seal's installer settings are damaged: its settings are cut"
done
run 1 "$BV" info bad-section.exe
expect_out_has "settings:   unreadable: its seal's installer settings are damaged: its settings are cut"
# Without --keep-folders, --exe must lie directly in the folder; with it, a
# file of that name in a kept folder is not the program the shortcut runs.
run 0 "$BV" make-installer -q --stub stub.exe --name App --version 1.0 --exe noise.bin --keep-folders \
  -o set-deep.exe src/app
expect_err 'brimvault: warning: the archive holds no file named "noise.bin" outside its folders, where the shortcut looks for it
'

# --- pack: dates the format cannot hold ----------------------------------------------------------
# Stored as the nearest date it holds (1980-01-01 00:00:00 to 2107-12-31
# 23:59:58), with a note naming the file; pack and make-installer alike.
mkdir dates && printf a >dates/early && printf b >dates/late && printf c >dates/edge
touch -d '1975-05-05 12:00' dates/early && touch -d '2108-01-11' dates/late &&
  touch -d '2107-12-31 23:59:59' dates/edge
dates_notes='brimvault: note: "dates/early" was last written before 1980; stored as 1980-01-01 00:00:00, the nearest date an archive holds
brimvault: note: "dates/late" was last written after 2107; stored as 2107-12-31 23:59:58, the nearest date an archive holds
'
run 0 "$BV" pack -q dates.arc dates
expect_err "$dates_notes"
run 0 "$BV" make-installer -q --stub stub.exe --name App --version 1.0 --exe late -o dates.exe dates
expect_err "$dates_notes"
# A file whose path is longer than the system takes cannot be read: said
# so, and no note about a date that could not be read.
deep=deep && for i in $(seq 1 24); do deep=$deep/$(printf 'd%.0s' {1..200}); done
mkdir -p deep && (cd deep && for i in $(seq 1 24); do mkdir "$(printf 'd%.0s' {1..200})" && cd "$(printf 'd%.0s' {1..200})" || exit 1; done; printf x >f.txt)
for input in deep "$deep/f.txt"; do
  run 1 "$BV" pack -q deep.arc "$input"
  ! grep -q "last written" "$T/err" || fail "pack $input: a note on the date of a file it cannot read"
  grep -q "File name too long" "$T/err" || fail "pack $input: $(cut -c 1-100 "$T/err")"
  [ ! -e deep.arc ] || fail "pack $input: wrote an archive"
done
rm -rf deep

for f in dates.arc dates.exe; do
  run 0 "$BV" list "$f"
  expect_out '1	1980-01-01 00:00:00	d:\dates\early
1	2107-12-31 23:59:58	d:\dates\edge
1	2107-12-31 23:59:58	d:\dates\late
3 files, 3 bytes
'
done

# --- one broken set, one verdict ---------------------------------------------------------------
# Each case: the archive, the exit code that list, info, test and extract all
# give it, and a file that must survive extract untouched.
mkdir -p verdicts && cd verdicts
ec2() { printf 'EC2\0'; le32 "-${#1}"; printf '%s' "$1"; le32 0; }
# Cut inside the length of the record after f.txt's data: nothing read shows
# that no volume change follows, so f.txt is not whole (and cut.002 exists).
{ le32 0; le32 8; le32 1; text 'd:\f.txt'; le32 1355771904; ec2 AAAA; printf '\x0c\0\0'; } >cut.arc
{ ec2 BBBB; le32 0; } >cut.002
# A stored 20,000-byte file whose first chunk length is 0: the data ends
# there, and the file list says 20,000.
head -c 20000 /dev/urandom >z.bin
"$BV" pack -q zero.arc z.bin --method store
python3 - zero.arc <<'PY'
import struct, sys
p = sys.argv[1]
b = bytearray(open(p, 'rb').read())
at = b.rindex(b'd:\\z.bin') + len('d:\\z.bin') + 4 + 4
b[at:at + 4] = struct.pack('<i', 0)
open(p, 'wb').write(b)
PY
# A sealed set whose .002 was replaced by its last volume.
head -c 60000 /dev/urandom >s.bin
"$BV" pack -q swap.arc s.bin --method store --volume-size 20000
[ -f swap.003 ] || fail "swap: no third volume"
cp swap.003 swap.002
# A volume change whose characters name no file.
for chars in 000 0 x 1a ''; do
  { le32 0; le32 4; le32 1; text 'd:\v.txt'; le32 0; ec2 vvvv; text "NEXT:DISK$chars"; } >"nd-$chars.arc"
done
# A record whose name length cannot be a volume change's, after a file's
# data: the file is whole; the walk fails after it.
{ le32 0; le32 8; le32 2; text 'd:\f.txt'; le32 0; ec2 good; le32 2147483647; } >long.arc
verdict_cases=(
  "cut.arc 1 f.txt"
  "zero.arc 1 z.bin"
  "swap.arc 1 s.bin"
  "long.arc 1 -"
)
for chars in 000 0 x 1a ''; do verdict_cases+=("nd-$chars.arc 3 -"); done
for row in "${verdict_cases[@]}"; do
  read -r arc want keep <<<"$row"
  for cmd in list info test; do run "$want" "$BV" $cmd "$arc"; done
  rm -rf out && mkdir out
  [ "$keep" = - ] || printf 'AAAABBBB' >"out/$keep"
  run "$want" "$BV" extract "$arc" out --flat
  [ "$keep" = - ] || [ "$(cat "out/$keep")" = AAAABBBB ] || fail "extract $arc replaced $keep with part of it"
done
# long.arc: the file before the record is whole, and put in place.
rm -rf out && run 1 "$BV" extract long.arc out
[ "$(cat out/f.txt)" = good ] || fail "extract long.arc: the whole file before the record was dropped"
cd ..

# extract --all-or-nothing finishes a run into DEST that was killed while it
# wrote its files (its folder, journal and a waiting file are all that is
# left): said in a note, nothing of that run stays, and the archive lands.
mkdir -p aon && cd aon || exit 1
printf 'fresh' >f.txt && run 0 "$BV" pack aon.arc f.txt
mkdir -p dest/.bvtx-0123456789abcdef && printf 'old' >dest/f.txt
printf 'BVTJ\001\000\000\000' >dest/.bvtx-0123456789abcdef/journal
printf 'half' >dest/.bvtx-0123456789abcdef/h1
run 0 "$BV" extract --all-or-nothing aon.arc dest
expect_err_has "note: finished an interrupted run into"
[ "$(cat dest/f.txt)" = fresh ] || fail "extract --all-or-nothing after a killed run: f.txt not restored"
[ -z "$(find dest -name '.bv*')" ] || fail "a killed run's names stayed: $(find dest -name '.bv*')"
cd ..

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all command-line tests passed"

# shellcheck shell=bash
# The fixture both end-to-end runs install (tests/e2e/run_e2e.sh under 64-bit
# Wine, scripts/run-i686.sh in the emulated i386 machine): files with known
# bytes and dates, stored under nested names, one name twice; and the check
# that a folder holds it as installed.
#
#   bv_fixture DIR SAMPLES_DIR APP_EXE
#
# Makes the files in DIR (which must exist) and sets FIXTURE_DIR to it,
# STAMP, the date each installed name must have, and FIXTURE_MEMBERS, pack's
# NAME=FILE arguments for the whole application.
# wine_boot: makes the Wine prefix ($WINE, $WINESERVER) and waits for its
# server; a start lost on a busy machine is tried again before it counts as
# failed.
wine_boot() {
  local try
  for try in 1 2 3; do
    if timeout 180 "$WINE" wineboot -i >/dev/null 2>&1; then
      timeout 60 "$WINESERVER" -w || true
      return 0
    fi
    wine_end
  done
  return 1
}

# wine_end: ends the prefix's Wine server ($WINEPREFIX, $WINESERVER). A
# killed server leaves its folder behind, /tmp/wine-XXXXXX/server-DEV-INODE
# (named after the prefix), with its lock file in it: removed here.
wine_end() {
  local dev='' ino='' dir
  read -r dev ino < <(stat -c '%d %i' "$WINEPREFIX" 2>/dev/null) || true
  "$WINESERVER" -k 2>/dev/null || true
  [[ -n $ino ]] || return 0
  timeout 30 "$WINESERVER" -w 2>/dev/null || true
  for dir in /tmp/wine-*/"$(printf 'server-%x-%x' "$dev" "$ino")"; do
    [[ -d $dir ]] || continue
    rm -f "$dir/lock"
    rmdir "$dir" "${dir%/*}" 2>/dev/null || true
  done
}

# wine_reg ARGS...: `reg ARGS...` in the Wine prefix ($WINE, $WINESERVER).
# A busy machine sometimes loses the first registry write of a new
# prefix while its server settles: tried again before it counts as failed.
wine_reg() {
  local try
  for try in 1 2 3; do
    "$WINE" reg "$@" >/dev/null 2>&1 && return 0
    timeout 60 "$WINESERVER" -w || true
  done
  return 1
}

bv_fixture() {
  local f=$1 samples=$2 app=$3 n i
  FIXTURE_DIR=$f
  cp "$samples/readme.txt" "$samples/quillmark.ico" "$f/"
  cp "$app" "$f/quillmark.exe"
  printf 'notes stored under forward slashes\r\n' >"$f/notes.txt"
  printf 'first copy\r\n' >"$f/dup1.txt"
  printf 'second copy, restored last\r\n' >"$f/dup2.txt"
  for i in $(seq 1 4000); do echo "line $i of a file that deflates well"; done >"$f/big.txt"
  # Dates on even seconds: the archive keeps two-second steps.
  declare -gA STAMP=(
    [readme.txt]="2021-03-04 05:06:08" [quillmark.ico]="2019-12-31 23:59:58"
    [quillmark.exe]="2022-07-01 12:00:00" [notes.txt]="2020-02-29 10:20:30"
    [dup.txt]="2018-06-15 08:00:02" [big.txt]="2023-01-02 03:04:06"
  )
  for n in readme.txt quillmark.ico quillmark.exe notes.txt big.txt; do
    touch -d "${STAMP[$n]} UTC" "$f/$n"
  done
  # Of the two files stored as dup.txt the second is restored last and wins.
  touch -d "2017-01-01 00:00:00 UTC" "$f/dup1.txt"
  touch -d "${STAMP[dup.txt]} UTC" "$f/dup2.txt"
  FIXTURE_MEMBERS=(
    'X:\src\doc\readme.txt'="$f/readme.txt" 'X:\src\bin\quillmark.exe'="$f/quillmark.exe"
    'X:\src\quillmark.ico'="$f/quillmark.ico" 'X:\src/doc/notes.txt'="$f/notes.txt"
    'X:\a\dup.txt'="$f/dup1.txt" 'X:\b\dup.txt'="$f/dup2.txt" 'X:\src\data\big.txt'="$f/big.txt"
  )
}

# Whether DEST holds what the whole fixture installs: exactly its files (the
# installer puts them all in one folder), each with its bytes and last-write
# time; of the two dup.txt, the one restored last. Each difference is said
# through REPORT, the caller's function, which may end the run or count it
# and go on.
#
#   expect_restored DEST REPORT
expect_restored() {
  local dest=$1 report=$2 n want got=""
  want=$(printf '%s\n' readme.txt quillmark.exe quillmark.ico notes.txt dup.txt big.txt | sort | tr '\n' ' ')
  [[ -d $dest ]] && got=$(find "$dest" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')
  [[ $got == "$want" ]] || "$report" "files in $dest: '$got', expected '$want'"
  for n in readme.txt quillmark.exe quillmark.ico notes.txt big.txt; do
    cmp -s "$FIXTURE_DIR/$n" "$dest/$n" || "$report" "$n differs"
  done
  cmp -s "$FIXTURE_DIR/dup2.txt" "$dest/dup.txt" || "$report" "dup.txt is not the entry restored last"
  for n in "${!STAMP[@]}"; do
    want=$(date -u -d "${STAMP[$n]}" +%s)
    got=$(stat -c %Y "$dest/$n" 2>/dev/null || echo missing)
    [[ $want == "$got" ]] || "$report" "$n last-write time $got, not ${STAMP[$n]} ($want)"
  done
}

# Damages stored data the way a bad download does: one bit of TEXT, which
# must occur exactly once in INSTALLER, flipped in its middle. Found by its
# text, the byte is one of an entry's data, never a record's length field or
# a chunk header. Stored data carries no checksum of its own, so only the
# archive's seal can tell: BRIMVAULT's test must now find ENTRY (its name as
# the tool prints it), and no other entry, damaged against the seal. Says
# what is wrong on stderr and returns 1 otherwise.
#
#   bv_damage_stored BRIMVAULT INSTALLER TEXT ENTRY
bv_damage_stored() {
  local brimvault=$1 installer=$2 text=$3 entry=$4 at byte err
  at=$(LC_ALL=C grep -obUaF -- "$text" "$installer" | cut -d: -f1)
  if ! [[ $at =~ ^[0-9]+$ ]]; then
    echo "'$text' is not in $installer exactly once: $(grep -c . <<<"$at") times" >&2
    return 1
  fi
  at=$((at + ${#text} / 2))
  byte=$(od -An -tu1 -j "$at" -N1 "$installer" | tr -d ' ')
  # shellcheck disable=SC2059 # the format is the byte to write
  printf "\\x$(printf %02x $((byte ^ 1)))" | dd of="$installer" bs=1 seek="$at" conv=notrunc status=none
  err=$("$brimvault" test -q "$installer" 2>&1 >/dev/null) && {
    echo "the tool finds no damage in $installer" >&2
    return 1
  }
  if [[ $(grep -c ': damaged: ' <<<"$err") != 1 ]] ||
    ! grep -qF "brimvault: $entry: damaged: its bytes differ from what the archive's seal says was written" <<<"$err"; then
    echo "the tool does not find $entry alone damaged against the seal:" >&2
    echo "$err" >&2
    return 1
  fi
}

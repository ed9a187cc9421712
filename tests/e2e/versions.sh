# shellcheck shell=bash
# Two versions of an application of many files, and what a folder holds of
# them, for the runs that kill an install part-way or keep its files in use
# (tests/e2e/run_e2e.sh under 64-bit Wine, scripts/run-i686.sh in the
# emulated i386 machine). A folder holds a version when it holds exactly that
# version's files, each with its bytes and last-write time, and nothing
# else: in particular no name of ours. Every name the installer makes for
# itself (a temporary, a file moved aside, a staging folder and what it
# holds) starts with ".bv", and none may outlive a run that ended, nor a kill
# once the next run into that folder has ended.
#
#   bv_versions DIR FILES KB
#
# Makes DIR/v1 and DIR/v2: FILES files, f0001.txt and on, of text of 1 to
# 2*KB-1 KB each, some FILES*KB KB in all (the same names in both; one seed, so every run makes the
# same bytes). Every file differs between the two in its bytes, its size and
# its date, so that a file of the other version put in place shows, and is
# cheap to poll for (bv_sample). Dates are on even seconds, as the archive
# keeps them.
bv_versions() {
  local dir=$1 files=$2 kb=$3 v
  for v in 1 2; do
    mkdir -p "$dir/v$v"
    awk -v n="$files" -v kb="$kb" -v dir="$dir/v$v" -v v="$v" 'BEGIN {
      srand(17)
      for (i = 1; i <= n; i++) {
        f = sprintf("%s/f%04d.txt", dir, i)
        size = 1024 + int(rand() * (2 * kb - 2) * 1024)
        line = sprintf("version %d of file %d, a line of text %d\n", v, i, int(rand() * 1e9))
        for (w = 0; w < size; w += length(line)) printf "%s", line > f
        if (v == 2) printf "one more line in the next version\n" > f
        close(f)
      }
    }' || return 1
  done
  bv_date_files "$dir/v1" 1600000000 && bv_date_files "$dir/v2" 1700000000
}

# bv_date_files DIR EPOCH: dates every file of DIR numbered N in its name
# EPOCH + 2*N seconds (a name without a number EPOCH), each its own date,
# so that a date restored to the wrong file shows too.
bv_date_files() {
  perl -e 'my ($dir, $base) = @ARGV;
    opendir my $h, $dir or die "$dir: $!";
    for my $n (grep { !/^\.\.?$/ } readdir $h) {
      my ($num) = $n =~ /(\d+)/;
      my $t = $base + 2 * ($num // 0);
      utime $t, $t, "$dir/$n" or die "$dir/$n: $!";
    }' "$1" "$2"
}

# bv_manifest DIR: every name below DIR, one line each, sorted by path: its
# type (as find's %y) and path below DIR, and for a file its size, last-write
# time in whole seconds and MD5. Two folders hold the same when their
# manifests are equal.
bv_manifest() {
  (cd "$1" && bv_manifest_join <(find . -mindepth 1 -printf '%y %P %s %T@\n') \
    <(find . -type f -exec md5sum {} +))
}

# bv_manifest_join LISTING SUMS: the manifest from what the two commands of
# bv_manifest printed in the folder (the machine that holds the folder may
# run them and hand their output over). Names hold no blanks.
bv_manifest_join() {
  awk 'NR == FNR { sub(/^\.\//, "", $2); sum[$2] = $1; next }
    $1 == "f" { print $1, $2, $3, int($4), sum[$2]; next }
    { print $1, $2 }' "$2" "$1" | LC_ALL=C sort -k2,2
}

# bv_left MANIFEST V1_MANIFEST V2_MANIFEST: one line saying what a folder
# (its manifest) holds: how many of the versions' files carry v1's bytes and
# date, v2's, or neither, how many are missing, and the names of ours (the
# first few, with their count). For the log: what a kill left, what a run
# after it did not clear.
bv_left() {
  awk 'FNR == 1 { file++ }
    file == 1 { v1[$2] = $3 " " $4 " " $5; next }
    file == 2 { v2[$2] = $3 " " $4 " " $5; next }
    { seen[$2] = 1 }
    $2 ~ /(^|\/)\.bv/ { ours++; if (ours <= 4) names = names " " $2; next }
    !($2 in v1) { other++; if (other <= 4) others = others " " $2; next }
    { got = $3 " " $4 " " $5 }
    got == v1[$2] { n1++; next }
    got == v2[$2] { n2++; next }
    { mixed++ }
    END {
      for (n in v1) if (!(n in seen)) missing++
      printf "%d of v1, %d of v2, %d of neither, %d missing, %d other names%s; %d names of ours%s%s\n",
        n1, n2, mixed, missing, other, others, ours, (ours ? ":" : ""), names (ours > 4 ? " ..." : "")
    }' "$2" "$3" "$1"
}

# bv_sample DIR PREFIX: for a few files of DIR spread over the archive's
# order (the first, every hundredth, the last), the lines
# `stat -c '%n %s %Y'` prints for them once they are put in place below
# PREFIX: a poll for "a file of this version is in place" compares sizes
# and dates only, and an install never shows a file under its final name
# before it is whole.
bv_sample() {
  local dir=$1 prefix=$2
  (cd "$dir" && find . -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort |
    awk 'NR == 1 || NR % 100 == 0 { print } { last = $0 } END { print last }' | LC_ALL=C sort -u |
    while read -r n; do stat -c "$prefix/%n %s %Y" "$n"; done)
}

# shellcheck shell=bash
# Sourced by the fuzz scripts: the fuzz targets and their -max_len, from
# fuzz/targets.txt, the table fuzz/CMakeLists.txt builds them from.
fuzz_table="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/fuzz/targets.txt"

# The rows of the table, comments and blank lines left out.
fuzz_rows() { awk '!/^[[:space:]]*(#|$)/' "$fuzz_table"; }

# The longest input libFuzzer may make for target $1.
fuzz_max_len() {
  fuzz_rows | awk -v t="$1" '$1 == t { print $2; found = 1 } END { exit !found }'
}

# The targets to run: FUZZ_TARGETS if set, else every one in the table. Fails
# on a name the table does not have, before anything is built or run.
fuzz_selected_targets() {
  local t
  local selected=${FUZZ_TARGETS:-$(fuzz_rows | awk '{ print $1 }')}
  for t in $selected; do
    if ! fuzz_max_len "$t" >/dev/null; then
      echo "unknown fuzz target '$t' (see fuzz/targets.txt)" >&2
      return 1
    fi
  done
  echo "$selected"
}

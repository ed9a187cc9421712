#!/usr/bin/env bash
# Checks what a user installs, from a built native tree:
# - `cmake --install` into a temporary prefix: every installed header
#   compiles on its own, and examples/restore builds against the install as
#   a separate CMake project (find_package(Brimvault)) and restores an
#   archive and an installer, names in Windows-1252 as UTF-8 files; a
#   consumer with the engine on the heap (tests/package) restores and walks
#   under valgrind's memcheck, which fails on any access outside its objects
#   (headers that disagree with the library about a layout show there);
# - the .deb packages (cpack): lintian finds no error in either; unpacked
#   into a temporary root, never onto this system, their dependencies,
#   maintainer, copyright and changelog, the stripped tool, the stubs, the
#   gzipped man page and the completions are there, the library is in the
#   multiarch folder, the example builds with pkg-config against the -dev
#   package and restores the installer, the consumer builds again with
#   pkg-config's flags and runs under memcheck, and the packaged tool makes
#   an installer from a folder in one step with its bundled stub, which then
#   tests and extracts to the same files.
# Usage: package-check.sh BUILD-DIR   (built, with its stubs bundled)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
say() { echo "package-check: $*"; }
memcheck() { valgrind -q --error-exitcode=99 --leak-check=no "$@"; }
die() { echo "package-check: FAILED: $*" >&2; exit 1; }

# --- cmake --install -----------------------------------------------------------------
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
while read -r h; do
  echo "#include <${h#"$prefix/include/brimvault/"}>" |
    g++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$prefix/include/brimvault" -x c++ - ||
    die "the installed header $h does not compile on its own"
done < <(find "$prefix/include/brimvault" -name '*.h' | sort)
cmake -S "$root/examples/restore" -B "$tmp/example" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$tmp/example" >/dev/null

# A small application to package: a few files in folders, one of them named
# beyond ASCII, which the archive stores in Windows-1252.
app=$tmp/quillmark
cafe=$'caf\xc3\xa9.txt'
mkdir -p "$app/docs"
cp "$root/samples/"* "$app/"
printf 'quillmark\r\n' >"$app/quillmark.exe"
seq 1 20000 >"$app/docs/numbers.txt"
printf 'caf\xc3\xa9\r\n' >"$app/docs/$cafe"
"$prefix/bin/brimvault" pack -q "$tmp/app.arc" "$app"
"$tmp/example/restore" "$tmp/app.arc" "$tmp/restored-cmake" >"$tmp/restored-cmake.txt" ||
  die "the example built with find_package did not restore"
diff -r "$app" "$tmp/restored-cmake/${app#/}" >/dev/null || die "the example restored other files"
grep -qxF "$tmp/restored-cmake$app/docs/$cafe" "$tmp/restored-cmake.txt" ||
  die "the example did not name docs/$cafe: $(cat "$tmp/restored-cmake.txt")"
# An installer's archive, found through the library's one reader of its
# trailer.
(cd "$tmp" && "$prefix/bin/brimvault" make-installer -q --name Quillmark --version 1.1 \
  --exe quillmark.exe -o example-setup.exe quillmark/) || die "make-installer (installed)"
"$tmp/example/restore" "$tmp/example-setup.exe" "$tmp/restored-setup" >/dev/null ||
  die "the example built with find_package did not restore the installer"
diff -r "$app" "$tmp/restored-setup/quillmark" >/dev/null ||
  die "the example restored other files from the installer"
cmake -S "$root/tests/package" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$tmp/consumer" >/dev/null
memcheck "$tmp/consumer/consumer" "$tmp/app.arc" "$tmp/consumed-cmake" >/dev/null ||
  die "the consumer built with find_package failed under memcheck"
say "cmake --install: headers, find_package(Brimvault), the example and the consumer under memcheck are fine"

# --- the .deb packages ----------------------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$tmp/deb" >/dev/null) || die "cpack failed"
tool_deb=$(ls "$tmp"/deb/brimvault_*.deb)
dev_deb=$(ls "$tmp"/deb/brimvault-dev_*.deb)
depends=$(dpkg-deb -f "$tool_deb" Depends)
grep -q 'zlib1g' <<<"$depends" || die "the tool's package does not depend on zlib1g: $depends"
grep -q 'libdeflate-dev' <<<"$(dpkg-deb -f "$dev_deb" Depends)" || die "the -dev package lacks libdeflate-dev"
# Debian's own checker: any error it finds in either package fails the check.
for deb in "$tool_deb" "$dev_deb"; do
  lintian --fail-on error "$deb" >"$tmp/lintian.txt" 2>&1 && ! grep -q '^E: ' "$tmp/lintian.txt" ||
    die "lintian: $(cat "$tmp/lintian.txt")"
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  [ "$maintainer" = "Brimvault developers <dev@brimvault.org>" ] || die "maintainer: $maintainer"
done
sysroot=$tmp/root
dpkg -x "$tool_deb" "$sysroot"
dpkg -x "$dev_deb" "$sysroot"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch
for f in usr/bin/brimvault usr/share/brimvault/stubs/brimvault_stub-x86.exe \
  usr/share/brimvault/stubs/brimvault_stub-x64.exe usr/share/man/man1/brimvault.1.gz \
  usr/share/bash-completion/completions/brimvault usr/share/zsh/vendor-completions/_brimvault \
  usr/share/doc/brimvault/copyright usr/share/doc/brimvault/changelog.gz \
  usr/share/doc/brimvault-dev/copyright usr/share/doc/brimvault-dev/changelog.gz \
  "$libdir/libbrimvault-backup.a" "$libdir/libbrimvault-text.a" "$libdir/pkgconfig/brimvault.pc" \
  "$libdir/cmake/Brimvault/BrimvaultConfig.cmake" usr/include/brimvault/backup/payload.h \
  usr/include/brimvault/cli/names.h; do
  [ -s "$sysroot/$f" ] || die "the packages have no $f"
done
[ -z "$(find "$sysroot/usr/lib" -maxdepth 1 -type f)" ] ||
  die "libraries outside the multiarch folder: $(find "$sysroot/usr/lib" -maxdepth 1 -type f)"
for doc in brimvault brimvault-dev; do
  head -n 1 "$sysroot/usr/share/doc/$doc/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    die "$doc's copyright is not machine-readable"
done
sections=$(readelf -S --wide "$sysroot/usr/bin/brimvault")
grep -qE ' \.(symtab|debug_)' <<<"$sections" && die "the packaged tool is not stripped"
bash -n "$sysroot/usr/share/bash-completion/completions/brimvault" || die "the bash completion"
# gzip -9n: the most compression, and no name or time in the header.
man_gz=$sysroot/usr/share/man/man1/brimvault.1.gz
[ "$(od -An -tx1 -N9 "$man_gz" | tr -d ' ')" = 1f8b08000000000002 ] ||
  die "the man page is not compressed with gzip -9n: $(od -An -tx1 -N10 "$man_gz")"
zcat "$man_gz" >"$tmp/brimvault.1"
grep -q '^\.SS make-installer' "$tmp/brimvault.1" || die "the man page does not describe make-installer"

# The example once more, with pkg-config, against the unpacked -dev package.
export PKG_CONFIG_PATH=$sysroot/$libdir/pkgconfig
# shellcheck disable=SC2046
g++ -std=c++20 -Wall -Wextra -Werror -o "$tmp/restore-pc" "$root/examples/restore/restore.cpp" \
  $(pkg-config --cflags --libs brimvault) || die "the example does not build with pkg-config"
"$tmp/restore-pc" "$tmp/app.arc" "$tmp/restored-pc" >/dev/null || die "the pkg-config example did not restore"
diff -r "$app" "$tmp/restored-pc/${app#/}" >/dev/null || die "the pkg-config example restored other files"
"$tmp/restore-pc" "$tmp/example-setup.exe" "$tmp/restored-pc-setup" >/dev/null ||
  die "the pkg-config example did not restore the installer"
diff -r "$app" "$tmp/restored-pc-setup/quillmark" >/dev/null ||
  die "the pkg-config example restored other files from the installer"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$tmp/consumer-pc" "$root/tests/package/consumer.cpp" \
  $(pkg-config --cflags --libs brimvault) || die "the consumer does not build with pkg-config"
memcheck "$tmp/consumer-pc" "$tmp/app.arc" "$tmp/consumed-pc" >/dev/null ||
  die "the consumer built with pkg-config failed under memcheck"

# The packaged tool: one step from a folder to an installer, with its own stub.
bv=$sysroot/usr/bin/brimvault
"$bv" --version | grep -q '^zlib ' || die "--version names no zlib"
(cd "$tmp" && "$bv" make-installer --name Quillmark --version "1.1 Beta" --exe quillmark.exe \
  -o setup.exe quillmark/ 2>"$tmp/made.txt") || die "make-installer: $(cat "$tmp/made.txt")"
grep -q "stub $sysroot/usr/share/brimvault/stubs/brimvault_stub-x86.exe" "$tmp/made.txt" ||
  die "make-installer did not use the bundled stub: $(cat "$tmp/made.txt")"
"$bv" test -q "$tmp/setup.exe" >/dev/null || die "the installer does not test clean"
"$bv" extract -q "$tmp/setup.exe" "$tmp/installed" || die "the installer does not extract"
diff -r "$app" "$tmp/installed/quillmark" >/dev/null || die "the installer extracts other files"
# What a new user does next (README): look at it, and take out some of it.
"$bv" info "$tmp/setup.exe" >"$tmp/info.txt" || die "info: $(cat "$tmp/info.txt")"
grep -q '^name: *Quillmark$' "$tmp/info.txt" || die "info shows no name: $(cat "$tmp/info.txt")"
"$bv" extract -q "$tmp/setup.exe" -C "$tmp/some" '*.txt' || die "extract -C with a pattern failed"
[ "$(cd "$tmp/some" && find . -type f | sort)" = "$(cd "$tmp/installed" && find . -name '*.txt' | sort)" ] ||
  die "extract -C '*.txt' took other files: $(cd "$tmp/some" && find . -type f)"
say "the .deb packages: lintian, dependencies ($depends), contents, pkg-config, the one-step installer, info and extract -C are fine"

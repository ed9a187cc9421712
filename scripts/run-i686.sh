#!/usr/bin/env bash
# Runs the 32-bit installer (the PE32 release build, the one users download)
# end to end on a 64-bit machine that cannot execute 32-bit code: 32-bit
# Wine inside an emulated i386 PC (qemu-system-i386, software emulation)
# running a small Debian system made from Debian's own packages.
#
#   scripts/run-i686.sh [--setup-only] [--refresh] [--no-gui] [I686_BUILD_DIR [NATIVE_BUILD_DIR]]
#
# I686_BUILD_DIR is a built mingw-i686 tree (the stub, the sample program,
# the robot; default build/mingw-i686), NATIVE_BUILD_DIR a built native tree
# (brimvault and bv_pack; default build/release; BV_BRIMVAULT and BV_PACK
# name them directly). A failed run keeps its folder under /tmp, and so does
# any with BV_I686_KEEP=1.
# Needs root for the set-up (debootstrap) and the Debian packages
# debootstrap, qemu-system-x86, qemu-utils, e2fsprogs, cpio and binutils;
# the set-up downloads Debian i386 packages from the mirror (BV_I686_MIRROR,
# default the one apt uses here).
#
# Set-up, once: debootstrap's first stage on the host, the kernel and a tiny
# initramfs of its own (busybox and the virtio/ext4 modules), an ext4 image
# made without mounting anything (mke2fs -d), then one boot that runs the
# second stage and makes the Wine prefix. --refresh makes it again, e.g.
# after a point release of Debian.
#
# The image is kept outside the clone, once per machine, so that every clone
# and every user of the machine reuses it: in /var/cache/brimvault/i686-vm
# (BV_I686_VM names another folder). Not under XDG_CACHE_HOME: the set-up
# runs as root (through sudo, which drops the variable) and the test as the
# user, and both must find the same image. In that folder:
#   <key>/       a whole image (key: a hash of this recipe, the files in
#                scripts/i686-vm/, the suite, the packages and the mirror;
#                versions.txt there names the packages it holds);
#   .work-<key>/ one being made; renamed to <key>/ only once complete, so a
#                set-up that fails or is stopped never leaves a half-made
#                image under the key (nor removes the image it would replace);
#   debs/        the Debian packages downloaded for it (debootstrap checks
#                each against the mirror's checksums before it reuses one),
#                so that a --refresh or a new recipe downloads only what
#                changed;
#   .lock        set-ups take it exclusively, so two never make one image at
#                once (the second waits, then finds the image made); runs
#                hold it shared while they boot the image, so a --refresh
#                waits for them.
#
# A run: the installers are made on the host, put with a job on a small
# exchange disk, the machine boots on a copy-on-write overlay of the image,
# the job runs the scenarios and powers off; the host reads the results off
# the exchange disk (debugfs) and checks them. Scenarios: a silent install
# (/S /D=) with the files, their dates and the desktop shortcut checked; a
# silent install of a damaged installer (exit 1, and all or nothing: not one
# of the files whole before the damage is left, nor its folder), and of one
# whose stored data has a bit flipped, which only the archive's seal
# catches (exit 1, nothing left); unless --no-gui, the first two
# driven through the window by the robot (the completion box and the readme;
# the error box with the window staying open); last, an application of many
# files (BV_I686_KILLED_FILES, 400 by default; tests/e2e/versions.sh)
# installed silently, its next version killed part-way (SIGKILL, half as long
# after its start as the first install took) and run again: exit 0, the next
# version whole, bytes and dates, and no name of ours (".bv...") left. What
# the kill left is printed. Before that, an installer made with
# --keep-folders --uninstall installs silently, its folders kept, and its
# uninstaller removes it silently: the files, folders, shortcut and key.
#
# Every step has a time limit; a failing step is named and fails the run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
here=$root/scripts/i686-vm
setup_only=0 refresh=0 gui=1
while [[ ${1:-} == --* ]]; do
  case $1 in
    --setup-only) setup_only=1 ;;
    --refresh) refresh=1 ;;
    --no-gui) gui=0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
i686=${1:-$root/build/mingw-i686}
native=${2:-$root/build/release}
vmroot=${BV_I686_VM:-/var/cache/brimvault/i686-vm}
# The killed install's application: fewer files than under 64-bit Wine, the
# machine being emulated.
killed_files=${BV_I686_KILLED_FILES:-400}
mirror=${BV_I686_MIRROR:-http://deb.debian.org/debian}
suite=bookworm
packages=wine32,xvfb,xauth,linux-image-686,busybox-static
# Software emulation: one virtual CPU is as fast as two for these jobs and
# leaves the second host core alone. Without SMAP: this qemu pops IRET's
# frame with supervisor accesses, so with SMAP on every IRET back to user
# mode (Wine's signal return does one) faults and the kernel kills Wine.
QEMU=(nice -n 10 qemu-system-i386 -nodefaults -display none -no-reboot -cpu 'max,smap=off' -m 2048 -smp 1)

# say writes to the script's stderr even inside a step whose output goes to a log.
exec 3>&2
say() { printf '== %s %s\n' "$(date -u +%T)" "$*" >&3; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# step NAME SECONDS COMMAND...: one bounded host step, timed.
step() {
  local name=$1 limit=$2 t0 rc=0
  shift 2
  say "step $name (limit $limit s)"
  t0=$(date +%s)
  timeout -k 10 "$limit" "$@" || rc=$?
  local t=$(($(date +%s) - t0))
  ((rc == 124 || rc == 137)) && fail "step $name: timed out after $limit s"
  ((rc == 0)) || fail "step $name: exit $rc after $t s"
  say "step $name: $t s"
}

for tool in debootstrap qemu-system-i386 qemu-img mke2fs debugfs cpio strings; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

# --- set-up: the image, made once ---------------------------------------------------------------
# The key changes with what goes into the image; bump recipe when make_image
# changes in a way that matters.
recipe=1
key=$(cat "$here/initramfs-init" "$here/guest-lib.sh" "$here/build-image.sh" |
  { cat; echo "$recipe $suite $packages $mirror"; } | sha1sum | cut -c1-12)
vm=$vmroot/$key

# boot_cmd IMAGE_DIR DISK DISK_FORMAT IO_IMAGE CONSOLE_LOG: the command (in
# BOOT) of an emulated machine, booting the kernel and initramfs in IMAGE_DIR,
# that runs the job on the exchange disk and powers off (or panics, which
# -no-reboot ends too). no_timer_check: emulated on a busy host, the guest's
# early timer test can miss its ticks, and the kernel then panics ("IO-APIC +
# timer doesn't work") before it starts.
boot_cmd() {
  BOOT=("${QEMU[@]}" -kernel "$1/vmlinuz" -initrd "$1/initrd.img"
    -append "console=ttyS0 panic=1 loglevel=4 no_timer_check"
    -drive "file=$2,format=$3,if=virtio,cache=unsafe" -drive "file=$4,format=raw,if=virtio,cache=unsafe"
    -serial "file:$5")
}

# io_result IO_IMAGE DIR: the job's out/ folder, copied with its dates.
io_result() {
  rm -rf "$2" && mkdir -p "$2"
  debugfs -R "rdump /out $2" "$1" >/dev/null 2>&1
  [[ -d $2/out ]] || fail "no results on the exchange disk $1"
}

# make_image: makes the image in .work-<key> (what a set-up that failed or was
# stopped left there goes first) and renames it to <key> once it is whole.
# Called with the lock held exclusively.
make_image() {
  local w=$vmroot/.work-$key
  local img=$w/image
  rm -rf "$w"
  mkdir -p "$w" "$vmroot/debs"
  step debootstrap-first-stage 1800 debootstrap --foreign --arch=i386 --variant=minbase \
    --cache-dir="$vmroot/debs" --include="$packages" "$suite" "$w/tree" "$mirror" \
    >"$w/debootstrap.log" 2>&1
  # Where debootstrap cannot mount proc (in a container) it leaves /proc a
  # link to the host's; the emulated machine needs the directories.
  local d
  for d in proc sys; do
    if [[ -L $w/tree/$d ]]; then rm "$w/tree/$d" && mkdir -m 555 "$w/tree/$d"; fi
  done
  local debs=$w/tree/var/cache/apt/archives kdeb
  kdeb=$(find "$debs" -name 'linux-image-[0-9]*-686_*_i386.deb' | head -1)
  [[ -n $kdeb ]] || fail "no kernel package among the downloaded ones"
  # The kernel boots from the host's copy; installing it in the image too
  # would only run update-initramfs under emulation.
  local base
  base=$(tr ' ' '\n' <"$w/tree/debootstrap/base" | grep -vE '^(linux-image-|initramfs-tools)' | tr '\n' ' ')
  echo "${base% }" >"$w/tree/debootstrap/base"

  # The initramfs: static busybox, the modules for the disks, our init.
  mkdir -p "$w/kernel" "$w/busybox" "$w/initrd/modules" "$w/initrd/bin" "$img"
  dpkg-deb -x "$kdeb" "$w/kernel"
  dpkg-deb -x "$(find "$debs" -name 'busybox-static_*_i386.deb' | head -1)" "$w/busybox"
  cp "$w/busybox/bin/busybox" "$w/initrd/bin/busybox"
  cp "$here/initramfs-init" "$w/initrd/init"
  chmod 755 "$w/initrd/init"
  local moddir
  moddir=$(find "$w/kernel/lib/modules" -mindepth 1 -maxdepth 1 -type d | head -1)
  # Each module after the ones it depends on (read from its modinfo).
  local -A done_mod=()
  local order=()
  add_mod() {
    local m=$1 f dep
    [[ -n ${done_mod[$m]:-} ]] && return
    done_mod[$m]=1
    f=$(find "$moddir" -name "$m.ko" | head -1)
    [[ -n $f ]] || fail "module $m not in the kernel package"
    for dep in $(strings -a "$f" | sed -n 's/^depends=//p' | tr ',' ' '); do add_mod "$dep"; done
    cp "$f" "$w/initrd/modules/"
    order+=("$m.ko")
  }
  for m in virtio_pci virtio_blk crc32c_generic ext4; do add_mod "$m"; done
  printf '%s\n' "${order[@]}" >"$w/initrd/modules.list"
  (cd "$w/initrd" && find . | cpio -o -H newc --quiet) | gzip -1 >"$img/initrd.img"
  cp "$moddir/../../../boot/vmlinuz-"* "$img/vmlinuz"

  step make-root-image 600 mke2fs -q -t ext4 -L bvroot -d "$w/tree" "$w/root.img" 6G >/dev/null
  mkdir -p "$w/io"
  cp "$here/guest-lib.sh" "$w/io/guest-lib.sh"
  cp "$here/build-image.sh" "$w/io/job.sh"
  mke2fs -q -t ext4 -d "$w/io" "$w/io.img" 64M >/dev/null
  say "booting to finish the image (second stage, Wine prefix; some 12 minutes; console: $w/console.log)"
  boot_cmd "$img" "$w/root.img" raw "$w/io.img" "$w/console.log"
  step boot-finish-image 7200 "${BOOT[@]}"
  io_result "$w/io.img" "$w/result"
  cat "$w/result/out/steps" >&2 || true
  [[ $(cat "$w/result/out/rc" 2>/dev/null) == 0 ]] ||
    fail "finishing the image failed (see $w/result/out/log and $w/console.log)"
  mv "$w/root.img" "$img/root.img"
  cp "$w/result/out/versions" "$img/versions.txt"
  cp "$w/result/out/steps" "$img/setup-steps.txt"
  # Every user of the machine boots it, whatever root's umask was.
  chmod -R a+rX "$img"
  # Whole now: in place under its key, the image it replaces (--refresh) out.
  if [[ -e $vm ]]; then
    rm -rf "$vmroot/.old-$key"
    mv -T "$vm" "$vmroot/.old-$key"
  fi
  mv -T "$img" "$vm"
  rm -rf "$vmroot/.old-$key"
  # The packages this image did not take are out of date: not kept.
  local f
  for f in "$vmroot/debs"/*.deb; do
    [[ -e $f && ! -e $debs/${f##*/} ]] && rm -f "$f"
  done
  rm -rf "$w"
}

# image_whole: whether the image under the key is there. Only make_image
# puts a folder there, by renaming it once complete.
image_whole() {
  local f
  for f in vmlinuz initrd.img root.img versions.txt; do
    [[ -f $vm/$f ]] || return 1
  done
}

# The lock is made by the first set-up (root); any user can take it through
# a read-only descriptor, which is all flock needs.
if [[ ! -e $vmroot/.lock ]]; then
  (umask 022 && mkdir -p "$vmroot" && touch "$vmroot/.lock") 2>/dev/null ||
    fail "no image in $vmroot, and it cannot be made there: run the set-up as root (scripts/run-i686.sh --setup-only)"
fi
exec 9<"$vmroot/.lock"
flock -s -w 3600 9 || fail "a set-up held $vmroot/.lock for an hour"
if ((refresh)) || ! image_whole; then
  [[ $(id -u) == 0 ]] || fail "no image in $vm: the set-up needs root (debootstrap): sudo bash scripts/run-i686.sh --setup-only"
  flock -x -w 3600 9 || fail "another run or set-up held $vmroot/.lock for an hour"
  # Another set-up may have made it while this one waited.
  if ((refresh)) || ! image_whole; then
    t0=$(date +%s)
    make_image
    say "set-up done in $(($(date +%s) - t0)) s; image $vm"
  fi
  # Back to shared for the run: a --refresh elsewhere waits until it ends.
  flock -s 9
fi
image_whole || fail "no whole image in $vm"
say "image $vm: $(tr '\n' ' ' <"$vm/versions.txt")"
((setup_only)) && exit 0

# --- a run --------------------------------------------------------------------------------------
stub=$i686/app/brimvault_stub.exe
app=$i686/app/quillmark.exe
robot=$i686/app/robot/bv_e2e_robot.exe
brimvault=${BV_BRIMVAULT:-$native/brimvault}
bv_pack=${BV_PACK:-$native/app/tools/bv_pack}
for f in "$stub" "$app" "$robot" "$brimvault" "$bv_pack"; do
  [[ -f $f ]] || fail "$f is missing: build the mingw-i686 and release presets first"
done
file -b "$stub" | grep -q 'PE32 executable.*Intel 80386' || fail "$stub is no PE32 (i386) program"

T=$(mktemp -d /tmp/bv-i686.XXXXXX)
# A failed run keeps its folder: the console log names the step that hung.
cleanup() {
  local rc=$?
  if ((rc)) || [[ -n ${BV_I686_KEEP:-} ]]; then
    echo "kept $T (the machine's console: $T/console.log)" >&2
  else
    rm -rf "$T"
  fi
}
trap cleanup EXIT
run_t0=$(date +%s)

# The fixture the 64-bit end-to-end run installs too.
f=$T/fixture
mkdir -p "$f" "$T/io/in"
# shellcheck source=tests/e2e/fixture.sh
source "$root/tests/e2e/fixture.sh"
# shellcheck source=tests/e2e/versions.sh
source "$root/tests/e2e/versions.sh"
bv_fixture "$f" "$root/samples" "$app"
"$bv_pack" "$T/app.bva" "${FIXTURE_MEMBERS[@]}" >/dev/null || fail "packing the fixture failed"
"$brimvault" make-installer --stub "$stub" --archive "$T/app.bva" --name Quillmark \
  --version "1.1 Beta" --exe quillmark.exe "$T/io/in/setup.exe" >/dev/null || fail "make-installer failed"
# The damaged installer: the last zlib header (big.txt's last chunk, the
# archive comes last) gets the reserved block type in its first block.
cp "$T/io/in/setup.exe" "$T/io/in/setup-damaged.exe"
at=$(LC_ALL=C grep -obUaP '\x78[\x01\x5e\x9c\xda]' "$T/io/in/setup-damaged.exe" | tail -1 | cut -d: -f1 || true)
[[ -n $at ]] || fail "no zlib stream found in the installer"
printf '\xff\xff' | dd of="$T/io/in/setup-damaged.exe" bs=1 seek=$((at + 2)) conv=notrunc status=none
# Stored data carries no checksum of its own: one bit flipped in big.txt's
# stored bytes is caught only by the seal, whose check the 32-bit build
# runs with zlib's CRC-32.
"$bv_pack" --store "$T/app-stored.bva" "${FIXTURE_MEMBERS[@]}" >/dev/null || fail "packing the stored fixture failed"
"$brimvault" make-installer --stub "$stub" --archive "$T/app-stored.bva" --name Quillmark \
  --version "1.1 Beta" --exe quillmark.exe "$T/io/in/setup-damaged-stored.exe" >/dev/null ||
  fail "make-installer of the stored fixture failed"
bv_damage_stored "$brimvault" "$T/io/in/setup-damaged-stored.exe" 'line 2000 of' src/data/big.txt ||
  fail "damaging the stored installer failed"
# The installer that keeps the archive's folders and leaves an uninstaller.
"$brimvault" make-installer --stub "$stub" --archive "$T/app.bva" --name Quillmark \
  --version "1.1 Beta" --exe quillmark.exe --keep-folders --uninstall \
  "$T/io/in/setup-uninstall.exe" >/dev/null 2>&1 || fail "make-installer --keep-folders --uninstall failed"
# The many-file application in two versions, for the install killed part-way.
bv_versions "$T/app" "$killed_files" 8 || fail "making the versions failed"
for v in v1 v2; do
  bv_manifest "$T/app/$v" >"$T/app/$v.manifest" || fail "no manifest of $v"
  "$brimvault" pack -q "$T/app/$v.arc" "$T/app/$v" >/dev/null || fail "packing $v failed"
  "$brimvault" make-installer -q --stub "$stub" --archive "$T/app/$v.arc" --name Quillmark \
    --version "${v#v}.0" --exe f0001.txt "$T/io/in/$v.exe" >/dev/null || fail "make-installer of $v failed"
done
cp "$robot" "$T/io/in/robot.exe"
((gui)) && touch "$T/io/in/gui"
cp "$here/guest-lib.sh" "$T/io/guest-lib.sh"
cp "$here/run-scenarios.sh" "$T/io/job.sh"
mke2fs -q -t ext4 -d "$T/io" "$T/io.img" 64M >/dev/null
qemu-img create -q -f qcow2 -b "$vm/root.img" -F raw "$T/overlay.qcow2"

say "booting the i386 machine for the scenarios"
boot_cmd "$vm" "$T/overlay.qcow2" qcow2 "$T/io.img" "$T/console.log"
step boot-run 1500 "${BOOT[@]}"
io_result "$T/io.img" "$T/result"
o=$T/result/out
cat "$o/steps" >&2 || true
guest_rc=$(cat "$o/rc" 2>/dev/null || echo none)
[[ $guest_rc == 0 ]] || fail "the job in the machine failed (exit $guest_rc; see $o/log)"

# --- checks, on the host ------------------------------------------------------------------------
failures=0
bad() {
  echo "FAIL [$s]: $*" >&2
  failures=$((failures + 1))
}

# What a scenario may add: its destination's files and the desktop link.
check_nothing_else() {
  local allowed=$1 extra
  extra=$(comm -13 "$o/$s/before" "$o/$s/after" | grep -v -E "$allowed" || true)
  [[ -z $extra ]] || bad "unexpected files:
$extra"
  [[ $(cat "$o/$s/inst") == setup.exe ]] || bad "beside the installer: $(tr '\n' ' ' <"$o/$s/inst")"
}

expect_files() {  # name...
  local want="" got=""
  (($#)) && want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  [[ -d $o/$s/dest ]] && got=$(find "$o/$s/dest" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')
  [[ $got == "$want" ]] || bad "files in the destination: '$got', expected '$want'"
}

expect_link() {  # path icon workdir
  local want
  want=$(printf 'path=%s\nicon=%s\niconindex=0\nworkdir=%s\nargs=\nshowcmd=1\ndescription=Quillmark\n' "$1" "$2" "$3")
  [[ -f $o/$s/link ]] || { bad "no shortcut on the desktop"; return; }
  [[ $(tr -d '\r' <"$o/$s/link") == "$want" ]] || bad "shortcut fields:
$(cat "$o/$s/link")
expected:
$want"
}

robot_passed() {
  [[ -f $o/$s/rc ]] || { bad "the scenario did not run"; return 1; }
  [[ $(cat "$o/$s/rc") == 0 ]] || { bad "robot: exit $(cat "$o/$s/rc"): $(cat "$o/$s/robot.txt")"; return 1; }
}

scenarios=(silent silent-damaged silent-damaged-stored)
((gui)) && scenarios+=(gui gui-damaged)
scenarios+=(uninstall killed)
for s in "${scenarios[@]}"; do
  case $s in
    silent)  # /S /D=: no window, exit 0, all installed with their dates, the shortcut
      robot_passed || continue
      expect_restored "$o/$s/dest" bad
      expect_link 'C:\dest\quillmark.exe' 'C:\dest\quillmark.ico' 'C:\dest'
      check_nothing_else '^d root/\.wine/drive_c/dest$|^f root/\.wine/drive_c/dest/[^/]+$|^f root/Quillmark\.lnk$'
      ;;
    silent-damaged | silent-damaged-stored)  # exit 1; all or nothing: the five files whole before big.txt's damage are not left either
      robot_passed || continue
      expect_files
      check_nothing_else '^$'
      ;;
    gui)  # a folder typed with a trailing backslash; the completion box, the readme
      robot_passed || continue
      expect_restored "$o/$s/dest" bad
      # shellcheck disable=SC1003 # a folder name ending in a backslash
      expect_link 'C:\gui\quillmark.exe' 'C:\gui\quillmark.ico' 'C:\gui\'
      check_nothing_else '^d root/\.wine/drive_c/gui$|^f root/\.wine/drive_c/gui/[^/]+$|^f root/Quillmark\.lnk$'
      ;;
    gui-damaged)  # the error box, the window stays open and usable; nothing installed
      robot_passed || continue
      expect_files
      check_nothing_else '^$'
      ;;
    uninstall)  # --keep-folders --uninstall installed silently, then uninstalled silently: nothing left, the key gone
      [[ -f $o/$s/rc-uninstall ]] || { bad "the scenario did not run to its end"; continue; }
      [[ $(cat "$o/$s/rc-install") == 0 ]] || bad "install: $(cat "$o/$s/robot.txt")"
      # The archive's folders below the install folder, the uninstaller beside them.
      want='d a|d b|d src|d src/bin|d src/data|d src/doc|f a/dup.txt|f b/dup.txt|f src/bin/quillmark.exe|f src/data/big.txt|f src/doc/notes.txt|f src/doc/readme.txt|f src/quillmark.ico|f uninstall.dat|f uninstall.exe'
      [[ $(paste -sd'|' "$o/$s/installed") == "$want" ]] ||
        bad "the install folder held: $(paste -sd'|' "$o/$s/installed"), expected $want"
      grep -q 'QuietUninstallString.*uninstall\.exe" /S' "$o/$s/key" || bad "no key after the install: $(cat "$o/$s/key")"
      [[ -f $o/$s/link-made ]] || bad "no shortcut after the install"
      [[ $(cat "$o/$s/rc-uninstall") == 0 ]] || bad "uninstall: $(cat "$o/$s/robot.txt")"
      [[ -f $o/$s/link-left ]] && bad "the uninstall left the shortcut"
      grep -q 'UninstallString' "$o/$s/key-after" && bad "the uninstall left the key"
      check_nothing_else '^f root/\.wine/drive_c/users/root/(AppData/Local/)?Temp/bvun-[0-9]+-[0-9]+\.exe$'
      ;;
    killed)  # v1 installed, v2 killed part-way and run again: v2 whole, no name of ours left
      [[ -f $o/$s/rc-again ]] || { bad "the scenario did not run to its end"; continue; }
      [[ $(cat "$o/$s/rc-v1") == 0 ]] || bad "v1: exit $(cat "$o/$s/rc-v1")"
      [[ $(cat "$o/$s/rc-killed") == 137 ]] ||
        bad "v2 ended (exit $(cat "$o/$s/rc-killed")) before the kill, $(cat "$o/$s/kill-ms") ms after its start"
      [[ -s $o/$s/alive ]] && bad "an installer still ran after the kill"
      bv_manifest_join "$o/$s/killed.list" "$o/$s/killed.sums" >"$o/$s/killed.manifest"
      say "v2 killed $(cat "$o/$s/kill-ms") ms after its start left: $(bv_left "$o/$s/killed.manifest" "$T/app/v1.manifest" "$T/app/v2.manifest")"
      [[ $(cat "$o/$s/rc-again") == 0 ]] || bad "v2 run again: exit $(cat "$o/$s/rc-again")"
      bv_manifest_join "$o/$s/again.list" "$o/$s/again.sums" >"$o/$s/again.manifest"
      cmp -s "$o/$s/again.manifest" "$T/app/v2.manifest" ||
        bad "v2 run again: the folder does not hold v2 whole: $(bv_left "$o/$s/again.manifest" "$T/app/v1.manifest" "$T/app/v2.manifest")"
      ;;
  esac
  say "scenario $s: checked"
done
say "run took $(($(date +%s) - run_t0)) s"
((failures == 0)) || fail "$failures check(s) failed"
echo "PASS: the i686 installer under 32-bit Wine: ${scenarios[*]}"

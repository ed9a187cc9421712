# shellcheck shell=sh
# Sourced by the jobs the host puts on the exchange disk (/io). The job runs
# as the first process of the emulated machine: it mounts what a Debian
# system expects, logs to the console and to /io/out/log, and always ends by
# powering the machine off, writing its exit code to /io/out/rc first. The
# host treats a missing rc as a failure.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
mount_system() {
  [ -e /proc/self ] || mount -t proc proc /proc
  [ -d /sys/kernel ] || mount -t sysfs sys /sys
  [ -e /dev/null ] || mount -t devtmpfs dev /dev
  mkdir -p /dev/pts /dev/shm
  grep -q ' /dev/pts ' /proc/mounts || mount -t devpts devpts /dev/pts
  grep -q ' /dev/shm ' /proc/mounts || mount -t tmpfs tmpfs /dev/shm
  grep -q ' /run ' /proc/mounts || mount -t tmpfs tmpfs /run
  grep -q ' /tmp ' /proc/mounts || mount -t tmpfs tmpfs /tmp
}
mount_system
mkdir -p /io/out
exec >/io/out/log 2>&1
# say writes to the log even from a step whose output goes elsewhere.
exec 3>&1
# The console shows the log too (the host keeps it when a run fails).
tail -f /io/out/log >/dev/console 2>&1 &
_tail=$!

say() { echo "== $(date -u +%T) $*" >&3; }

# step NAME SECONDS COMMAND...: runs one bounded step, records its time.
step() {
  _name=$1 _limit=$2
  shift 2
  say "step $_name (limit ${_limit} s)"
  _t0=$(date +%s)
  _rc=0
  timeout -k 10 "$_limit" "$@" || _rc=$?
  _t=$(($(date +%s) - _t0))
  echo "$_name $_rc $_t" >>/io/out/steps
  say "step $_name: exit $_rc after $_t s"
  return $_rc
}

finish() {
  echo "$1" >/io/out/rc
  say "job done, exit $1"
  sleep 1
  kill $_tail 2>/dev/null
  exec >/dev/console 2>&1 3>&1
  sync
  umount /io 2>/dev/null || sync
  mount -o remount,ro / 2>/dev/null || true
  sync
  echo o >/proc/sysrq-trigger
  sleep 30
}

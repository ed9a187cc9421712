#!/usr/bin/env python3
"""The progress line on a real terminal: a pseudo-terminal of 40 columns.

For `test` and `pack` (long enough to redraw many times): no line drawn
(between a carriage return or line feed and the next) is wider than the
terminal, the line shows bytes done of the total, a resize to 30 columns is
followed, and Ctrl+C clears the line and ends with "brimvault: interrupted"
and exit 130. The disk prompt for a missing volume names the file it looked
for; Enter looks again, and end of input at it gives the volume up as
missing, ending the prompt's line before the closing line.
Usage: progress_pty_test.py path/to/brimvault
"""
import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import zlib

BV = os.path.realpath(sys.argv[1])
failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what)


def le32(v):
    return struct.pack("<i", v)


def big_archive(path):
    """One entry of 4 GiB of zeros (the same 16 KiB deflate chunk again and
    again), with the largest total a header holds."""
    chunk = zlib.compress(bytes(16384), 9)
    with open(path, "wb") as f:
        f.write(le32(0) + le32(0x7FFFFFFF) + le32(1))
        name = b"d:\\zeros.bin"
        f.write(le32(len(name)) + name + le32(0) + b"EC2\0")
        piece = (le32(len(chunk)) + chunk) * 4096
        for _ in range(64):
            f.write(piece)
        f.write(le32(0) + le32(0))


def set_size(fd, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, cols, 0, 0))


def run(argv, cwd):
    """Runs argv on a 40-column terminal; once the third line is drawn, makes
    the terminal 30 columns wide; once six lines were drawn after that, sends
    SIGINT. Returns the exit code and what was read, with when it was read."""
    pid, fd = pty.fork()
    if pid == 0:
        # The width is set from the child's side before it starts, so that
        # its first look at the terminal cannot come before the parent's.
        set_size(0, 40)
        os.chdir(cwd)
        os.execv(argv[0], argv)
    set_size(fd, 40)
    got = []  # (time, bytes)
    resized_at = None
    interrupted = False
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            got.append((time.monotonic(), data))
        text = b"".join(d for _, d in got)
        draws = text.count(b"%")
        if resized_at is None and draws >= 3:
            set_size(fd, 30)
            os.kill(pid, signal.SIGWINCH)
            resized_at = time.monotonic()
        if resized_at and not interrupted:
            later = b"".join(d for t, d in got if t > resized_at + 0.25)
            if later.count(b"%") >= 6:
                os.kill(pid, signal.SIGINT)
                interrupted = True
    else:
        os.kill(pid, signal.SIGKILL)
        fail(f"{argv}: still running after 60 s")
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), got, resized_at


def lines(data):
    """The lines as drawn: split at CR and LF, the erase-line sequence dropped."""
    text = data.decode("utf-8", "replace").replace("\x1b[K", "")
    return [s for s in re.split(r"[\r\n]", text) if s]


def check(label, argv, cwd):
    rc, got, resized_at = run(argv, cwd)
    everything = b"".join(d for _, d in got)
    drawn = lines(everything)
    if rc != 130:
        fail(f"{label}: exit {rc}, wanted 130 (output {drawn[-3:]})")
    if resized_at is None:
        fail(f"{label}: fewer than three progress lines: {drawn}")
        return
    for line in drawn:
        if len(line) > 40:
            fail(f"{label}: a line of {len(line)} columns on a 40-column terminal: {line!r}")
    progress = [l for l in drawn if "%" in l]
    if not any(re.search(r"\d+(\.\d+)? (B|KiB|MiB|GiB) of \d", l) for l in progress):
        fail(f"{label}: no 'bytes done of total' in {progress[:3]}")
    after = lines(b"".join(d for t, d in got if t > resized_at + 0.25))
    after_progress = [l for l in after if "%" in l]
    if not after_progress:
        fail(f"{label}: no line drawn after the resize")
    for line in after_progress:
        if len(line) > 30:
            fail(f"{label}: {len(line)} columns after the terminal became 30 wide: {line!r}")
    # The line is cleared before the last message, which ends the output.
    tail = everything.decode("utf-8", "replace").rstrip("\r\n")
    if not tail.endswith("\r\x1b[Kbrimvault: interrupted"):
        fail(f"{label}: the output does not end with the line cleared and the interrupt: {tail[-80:]!r}")


def prompted(tmp, argv, answer):
    """Runs argv on a terminal in tmp; at the disk prompt calls answer(),
    whose bytes are typed. Returns the exit code, the output, and whether
    the prompt came."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(tmp)
        os.execv(BV, [BV] + argv)
    text = b""
    sent = False
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            text += data
        if not sent and b"[Enter" in text:
            os.write(fd, answer())
            sent = True
    else:
        os.kill(pid, signal.SIGKILL)
        fail(f"disk prompt, {argv[0]}: still running after 20 s")
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), text.decode("utf-8", "replace"), sent


def check_disk_prompt(tmp):
    """extract and test on a terminal, the second volume missing: the prompt
    names the file. Enter looks again (the volume is there by then, and the
    command ends well); end of input (Ctrl+D) gives up: the volume is
    missing (exit 3), said on a line of its own."""
    os.mkdir(os.path.join(tmp, "set"))
    with open(os.path.join(tmp, "set", "noise.bin"), "wb") as f:
        f.write(os.urandom(40000))
    subprocess.run([BV, "pack", "-q", "--method", "store", "--volume-size", "20000", "set.arc", "set"],
                   cwd=tmp, check=True)
    second = os.path.join(tmp, "set.002")
    aside = os.path.join(tmp, "aside")
    os.rename(second, aside)
    for argv in (["extract", "set.arc", "set-out"], ["test", "set.arc"]):
        label = f"disk prompt, {argv[0]}"

        def insert():
            os.rename(aside, second)
            return b"\n"

        rc, out, sent = prompted(tmp, argv, insert)
        if os.path.exists(second):
            os.rename(second, aside)
        if not sent:
            fail(f"{label}: no prompt drawn: {out!r}")
            continue
        if rc != 0:
            fail(f"{label}: Enter with the volume in place: exit {rc}, wanted 0: {out!r}")
        rc, out, sent = prompted(tmp, argv, lambda: b"\x04")  # end of input, at the start of a line
        if not sent:
            fail(f"{label}: no prompt drawn: {out!r}")
            continue
        if rc != 3:
            fail(f"{label}: exit {rc}, wanted 3: {out!r}")
        if 'volume 2 not found: no file "set.002"' not in out:
            fail(f"{label}: the missing file is not named: {out!r}")
        after = out[out.index("[Enter"):]
        closing = after.find("brimvault: ")
        if closing < 0 or "\n" not in after[:closing]:
            fail(f"{label}: the next line starts on the prompt's line: {after!r}")
        if not after[closing:].startswith('brimvault: Missing volume "set.002"'):
            fail(f"{label}: cancelled, and not said missing: {after!r}")


with tempfile.TemporaryDirectory() as tmp:
    check_disk_prompt(tmp)
    big_archive(os.path.join(tmp, "big.arc"))
    check("test", [BV, "test", "big.arc"], tmp)
    # Sparse: reading it costs no disk.
    with open(os.path.join(tmp, "zeros.bin"), "wb") as f:
        f.truncate(1900 << 20)
    check("pack", [BV, "pack", "out.arc", "zeros.bin"], tmp)
    if os.path.exists(os.path.join(tmp, "out.arc")):
        fail("pack: an interrupted pack left an archive")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("all progress-line tests passed")

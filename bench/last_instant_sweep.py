#!/usr/bin/env python3
"""Holds a run before each of its calls in turn while the mail processor writes.

  bench/last_instant_sweep.py BINARY FAULT_SHIM DIRECTORY [purge|truncate|list]

For every call k that an undisturbed run makes on DIRECTORY (the fault shim of
the build, build/tests/fault_shim.so, records them), the run is started again
and held right before call k (DIDURIVU_PAUSE_AT); a writer thread opens the dupe
file for reading and writing, appends a record behind those the header counts,
tags it, raises the count and closes; once its write is done, or its open waits
on a lease, the run goes on. One line per call: its number, kind and file,
whether the writer's open waited, and the outcome: the record kept in the dupe
file, the run said otherwise with status 1, or LOST. `list` runs on a file whose
header counts a record the file lacks (a repair), the others on a file with 37
surplus bytes. DIRECTORY is emptied; put it on the file system to look at (an
exFAT volume through exfat-fuse, tmpfs, ext4). Not part of the test suite.
"""
import os
import select
import struct
import subprocess
import sys
import tempfile
import threading
import time

HEADER = 4102
SIZE = 100


def record(name):
    return name.ljust(50, b"\0") + struct.pack("<hh", 1, 1) + bytes(SIZE - 54)


def build(repair):
    header = struct.pack("<HHH", 99, SIZE, 3 if repair else 2)
    header += struct.pack("<2H", 0x101, 0x102) + bytes(4096 - 4)
    return header + record(b"A") + record(b"B") + (b"" if repair else b"\xee" * 37)


def write(dupe, done):
    fd = os.open(dupe, os.O_RDWR)
    count = struct.unpack("<H", os.pread(fd, 6, 0)[4:6])[0]
    os.pwrite(fd, record(b"WRITTEN"), HEADER + count * SIZE)
    os.pwrite(fd, struct.pack("<H", 0x7777), 6 + 2 * count)
    os.pwrite(fd, struct.pack("<H", count + 1), 4)
    os.close(fd)
    done.set()


def kept(dupe):
    with open(dupe, "rb") as f:
        data = f.read()
    count = struct.unpack("<H", data[4:6])[0]
    return any(data[HEADER + i * SIZE:HEADER + i * SIZE + 7] == b"WRITTEN" for i in range(count)
               if HEADER + (i + 1) * SIZE <= len(data))


def breaking(dupe):
    info = os.stat(dupe)
    where = "%02x:%02x:%d" % (os.major(info.st_dev), os.minor(info.st_dev), info.st_ino)
    with open("/proc/locks") as locks:
        return any(" LEASE " in line and "BREAKING" in line and where in line for line in locks)


def main():
    binary, shim, directory = (os.path.abspath(a) for a in sys.argv[1:4])
    words = sys.argv[4:5] or ["truncate"]
    dupe = os.path.join(directory, "d.dat")

    def fresh():
        for name in os.listdir(directory):
            os.unlink(os.path.join(directory, name))
        with open(dupe, "wb") as f:
            f.write(build(words[0] == "list"))

    def environment(**settings):
        return dict(os.environ, LD_PRELOAD=shim, DIDURIVU_TRACE_DIR=directory, **settings)

    fresh()
    trace = tempfile.mktemp(prefix="didurivu-sweep-")
    subprocess.run([binary, "d.dat"] + words, cwd=directory, capture_output=True,
                   env=environment(DIDURIVU_TRACE=trace))
    with open(trace) as f:
        calls = [line.split("\t") for line in f]
    for suffix in ("", ".data"):
        os.unlink(trace + suffix)
    lost = 0
    for call in calls:
        fresh()
        paused, pause = os.pipe()
        resume, resumed = os.pipe()
        run = subprocess.Popen([binary, "d.dat"] + words, cwd=directory, pass_fds=(pause, resume),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=environment(DIDURIVU_PAUSE_AT=call[0],
                                               DIDURIVU_PAUSE_FD=str(pause),
                                               DIDURIVU_RESUME_FD=str(resume)))
        os.close(pause)
        os.close(resume)
        if not select.select([paused], [], [], 10)[0]:
            run.kill()
            run.communicate()
            print("%3s %-9s %-14s never held there" % (call[0], call[1], call[9]))
            continue
        os.read(paused, 1)
        done = threading.Event()
        writer = threading.Thread(target=write, args=(dupe, done))
        writer.start()
        for _ in range(1000):
            if done.is_set() or breaking(dupe):
                break
            time.sleep(0.01)
        waited = not done.is_set()
        os.write(resumed, b"r")
        out = run.communicate()[0].decode(errors="replace")
        writer.join()
        for fd in (paused, resumed):
            os.close(fd)
        if kept(dupe):
            outcome = "kept"
        elif run.returncode == 1:
            outcome = "said (status 1)"
        else:
            outcome = "LOST (status %d)" % run.returncode
            lost += 1
        last = [line for line in out.splitlines() if line.strip()][-1:]
        print("%3s %-9s %-14s %-5s %-17s %s" % (call[0], call[1], call[9],
                                                "waits" if waited else "", outcome,
                                                last[0] if last else ""))
    print("%d calls, %d lost" % (len(calls), lost))
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())

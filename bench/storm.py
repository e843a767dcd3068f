#!/usr/bin/env python3
"""A storm of purges and truncations beside the mail processor, some of them
killed, to count the records the mail processor wrote that are gone afterwards.

  bench/storm.py [--binary PATH] [--volume tmpfs|exfat|DIRECTORY] [--runs N]
                 [--kind purge|truncate|mixed] [--kill PERCENT] [--seed N] [--verbose]

A writer process plays the mail processor: it opens the dupe file for reading and
writing (an open that may wait on a run's lease), appends a record of its own
behind the records the header counts, tags it, raises the count, now and then
leaves a partial record behind it (a surplus for truncate to cut), closes the
file and logs the record's name; then it waits a moment and writes again. Runs of
didurivu follow one another beside it, cron-style; PERCENT of them are killed a
random moment after they start, with SIGTERM or SIGKILL. Every ROUND runs the
writer is stopped and the file checked: each record logged must be among the
records the dupe file counts. A record is lost silently unless a run said, with
status 1, that a program's writes went to a file no name holds (the exFAT
message). exFAT is mounted through exfat-fuse on a loop device, which needs
root; tmpfs is /dev/shm. Not part of the test suite.
"""
import argparse
import collections
import os
import random
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time

HEADER = 4102
SIZE = 100
ROUND = 50
REPLACED = "as it was replaced."


def record(name, recs=1):
    return name.ljust(50, b"\0") + struct.pack("<hh", recs, 1) + bytes(SIZE - 54)


def fresh(path):
    """Twenty areas, every third one empty, so that a purge has work."""
    count = 20
    tags = [0x100 + i for i in range(count)] + [0] * (2048 - count)
    with open(path, "wb") as out:
        out.write(struct.pack("<HHH", 99, SIZE, count) + struct.pack("<2048H", *tags))
        for i in range(count):
            out.write(record(b"AREA%02d" % i, 0 if i % 3 == 0 else 1))


def counted(path):
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack("<H", data[4:6])[0]
    names = set()
    for i in range(count):
        at = HEADER + i * SIZE
        if at + SIZE <= len(data):
            names.add(data[at:at + 50].rstrip(b"\0"))
    return names


def write_forever(path, log, seed):
    """The mail processor: one record per open, until SIGTERM."""
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    rng = random.Random(seed)
    n = 0
    with open(log, "ab", buffering=0) as written:
        while not stop:
            began = time.monotonic()
            fd = os.open(path, os.O_RDWR)
            opened = time.monotonic()
            count = struct.unpack("<H", os.pread(fd, 6, 0)[4:6])[0]
            if count < 2000:
                name = b"W%07d" % n
                os.pwrite(fd, record(name), HEADER + count * SIZE)
                os.pwrite(fd, struct.pack("<H", 0x7000 + n % 0x800), 6 + 2 * count)
                os.pwrite(fd, struct.pack("<H", count + 1), 4)
                if rng.random() < 0.3:
                    os.pwrite(fd, b"\xee" * 37, HEADER + (count + 1) * SIZE)
            os.close(fd)
            if count < 2000:
                written.write(b"%s %.6f %.6f %.6f\n" % (name, began, opened, time.monotonic()))
                n += 1
            time.sleep(rng.random() * 0.004)


class Volume:
    def __init__(self, kind):
        self.kind, self.base, self.device, self.mounted = kind, None, None, None
        if kind == "tmpfs":
            self.dir = tempfile.mkdtemp(prefix="didurivu-storm-", dir="/dev/shm")
        elif kind == "exfat":
            self.base = tempfile.mkdtemp(prefix="didurivu-storm-")
            image, mount = self.base + "/volume.img", self.base + "/mnt"
            os.mkdir(mount)
            subprocess.run(["truncate", "-s", "64M", image], check=True)
            subprocess.run(["mkfs.exfat", image], check=True, capture_output=True)
            self.device = subprocess.run(["losetup", "-f", "--show", image], check=True,
                                         capture_output=True, text=True).stdout.strip()
            subprocess.run(["mount.exfat-fuse", "-o", "umask=022", self.device, mount], check=True,
                           capture_output=True)
            self.mounted = mount
            self.dir = mount + "/spool"
            os.mkdir(self.dir)
        else:
            self.dir = tempfile.mkdtemp(prefix="didurivu-storm-", dir=kind)

    def clear(self):
        for name in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, name))

    def close(self):
        self.clear()
        if self.mounted:
            subprocess.run(["umount", self.mounted])
        if self.device:
            subprocess.run(["losetup", "-d", self.device])
        if self.base:
            subprocess.run(["rm", "-rf", self.base])
        elif self.kind == "tmpfs" or os.path.isdir(self.dir):
            os.rmdir(self.dir)


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "didurivu"))
    parser.add_argument("--volume", default="tmpfs")
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--kind", default="mixed", choices=["purge", "truncate", "mixed"])
    parser.add_argument("--kill", type=float, default=10.0)
    parser.add_argument("--seed", type=int, default=34)
    parser.add_argument("--verbose", action="store_true", help="the runs beside each lost record")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    rng = random.Random(args.seed)
    volume = Volume(args.volume)
    dupe = os.path.join(volume.dir, "d.dat")
    log = tempfile.mktemp(prefix="didurivu-storm-log-")
    outcomes = collections.Counter()
    lengths = collections.deque(maxlen=50)
    written = lost = said = killed = 0
    try:
        done = 0
        while done < args.runs:
            volume.clear()
            fresh(dupe)
            open(log, "wb").close()
            writer = subprocess.Popen([sys.executable, __file__, "--write", dupe, log,
                                       str(rng.randrange(1 << 30))])
            replaced = 0
            runs = []  # (start, end, words, status, report), for the records lost
            for _ in range(min(ROUND, args.runs - done)):
                words = [args.kind] if args.kind != "mixed" else [rng.choice(["purge", "truncate"])]
                started = time.monotonic()
                run = subprocess.Popen([binary, "d.dat"] + words, cwd=volume.dir,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                if rng.random() * 100 < args.kill:
                    # Somewhere in a run's usual length.
                    time.sleep(rng.random() * (sum(lengths) / len(lengths) if lengths else 0.005))
                    run.send_signal(rng.choice([signal.SIGTERM, signal.SIGKILL]))
                out = run.communicate()[0].decode(errors="replace")
                if run.returncode >= 0:
                    lengths.append(time.monotonic() - started)
                runs.append((started, time.monotonic(), words[0], run.returncode, out))
                lines = [l for l in out.splitlines() if l.strip()]
                if run.returncode < 0:
                    killed += 1
                    outcomes["%s: killed" % words[0]] += 1
                else:
                    last = lines[-1]
                    if last.startswith("actual used file size"):
                        last = "done"
                    if last.startswith("removing purge output file") and len(lines) > 1:
                        last = lines[-2]
                    last = re.sub(r"[0-9]+", "N", last)
                    outcomes["%s: %d %s" % (words[0], run.returncode, last[:72])] += 1
                    replaced += REPLACED in out
                done += 1
                time.sleep(rng.random() * 0.01)
            writer.send_signal(signal.SIGTERM)
            writer.wait()
            with open(log, "rb") as f:
                logged = [line.split() for line in f if line.strip()]
            present = counted(dupe)
            missing = [entry for entry in logged if entry[0] not in present]
            if args.verbose:
                for name, began, opened, closed in missing:
                    print("lost %s: open %.6f..%.6f, closed %.6f" %
                          (name.decode(), float(began), float(opened), float(closed)))
                    for start, end, kind, status, report in runs:
                        if start <= float(closed) and end >= float(began):
                            print("  beside %s %.6f..%.6f status %d: %s" %
                                  (kind, start, end, status, report.strip().splitlines()[-1:]))
            written += len(logged)
            said += min(replaced, len(missing))
            lost += max(0, len(missing) - replaced)
    finally:
        volume.close()
        if os.path.exists(log):
            os.unlink(log)
    print("%s, %s runs (%s), %d killed: %d records written, %d lost silently, %d lost as a run "
          "said (status 1)" % (args.volume, args.runs, args.kind, killed, written, lost, said))
    for outcome, n in sorted(outcomes.items()):
        print("  %5d  %s" % (n, outcome))
    return 1 if lost else 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--write":
        write_forever(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        sys.exit(main())

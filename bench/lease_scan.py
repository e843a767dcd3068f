#!/usr/bin/env python3
"""Counts how often a run names another program's lease as a writer on a busy machine.

  bench/lease_scan.py E2E_TESTS [RUNS]

The kernel hands out /proc/locks a page at a time and finds its place again by
counting lines, so a lock let go between two reads makes a reading skip a line.
Beside twelve processes that each hold 250 locks and let go of them and take them
again without pause, the end-to-end test in which a purge meets another
program's lease (OtherPrograms.LeaseMetByTheChecksIsNamedAsOne) is run RUNS
times (300 unless told). The line it prints counts the runs that failed: a run
that missed the lease says "open for writing in another program". Set
DIDURIVU_BINARY to measure another build. Not part of the test suite.
"""
import fcntl
import os
import subprocess
import sys
import tempfile
import time

CHURNERS = 12
LOCKS = 250
TEST = "OtherPrograms.LeaseMetByTheChecksIsNamedAsOne"


def churn(directory, number):
    """Holds LOCKS locks and lets each go and takes it again until killed."""
    files = []
    for i in range(LOCKS):
        fd = os.open(os.path.join(directory, f"{number}.{i}"), os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.lockf(fd, fcntl.LOCK_EX)
        files.append(fd)
    while True:
        for fd in files:
            fcntl.lockf(fd, fcntl.LOCK_UN)
            fcntl.lockf(fd, fcntl.LOCK_EX)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    tests = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 300
    with tempfile.TemporaryDirectory() as directory:
        children = []
        for number in range(CHURNERS):
            pid = os.fork()
            if pid == 0:
                churn(directory, number)
            children.append(pid)
        time.sleep(1)  # every lock taken
        try:
            out = subprocess.run(
                [tests, f"--gtest_filter={TEST}", f"--gtest_repeat={runs}"],
                capture_output=True, text=True, check=False).stdout
        finally:
            for pid in children:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
    failed = out.count(f"[  FAILED  ] {TEST} (")
    passed = out.count(f"[       OK ] {TEST} (")
    print(f"{failed} of {failed + passed} runs named the lease as a writer")


if __name__ == "__main__":
    main()

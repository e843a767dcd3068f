#!/usr/bin/env python3
"""Writes a dupe file for the benchmark: make_dupe.py PATH RECORD_SIZE AREAS [drop-half] [surplus=N]."""
import os
import struct
import sys


def main():
    path, record_size, areas = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    drop_half = "drop-half" in sys.argv[4:]
    surplus = 0
    for arg in sys.argv[4:]:
        if arg.startswith("surplus="):
            surplus = int(arg.split("=", 1)[1])
    tags = [0x100 + i for i in range(areas)] + [0] * (2048 - areas)
    filler = os.urandom(max(record_size - 62, 0))
    with open(path, "wb") as out:
        out.write(struct.pack("<HHH", 99, record_size, areas))
        out.write(struct.pack("<2048H", *tags))
        for i in range(areas):
            recs = 0 if drop_half and i % 2 else 1 + i % 1000
            head = ("AREA%04d" % i).encode().ljust(50, b"\0")
            head += struct.pack("<hh", recs, 1 + i % 77) + b"\0" * 6 + struct.pack("<H", 0)
            out.write((head + filler)[:record_size])
        out.write(b"\xee" * surplus)


main()

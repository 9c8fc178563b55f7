#!/usr/bin/env python3
"""Writes plain 24-bit BMPs of one colour: make_bmp.py FOLDER NAME WIDTH HEIGHT [NAME WIDTH HEIGHT ...]."""
import struct
import sys

folder, rest = sys.argv[1], sys.argv[2:]
for name, w, h in zip(rest[0::3], map(int, rest[1::3]), map(int, rest[2::3])):
    row = (w * 3 + 3) & ~3
    pixels = bytes([40, 120, 200] * w + [0] * (row - w * 3)) * h
    header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(f"{folder}/{name}", "wb") as out:
        out.write(header + info + pixels)

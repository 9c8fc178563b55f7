#!/usr/bin/env python3
"""Writes a true-colour PNG of a busy pattern that no writer reduces to nothing, quickly:
make_png.py PATH WIDTH HEIGHT [DAMAGED]. With DAMAGED, bytes in the middle of the image data are
overwritten, so that a reader fails halfway through."""
import struct
import sys
import zlib

path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
damaged = len(sys.argv) > 4
stride = width * 3
# 256 rows cut from one long one at shifting offsets: every row differs from its neighbours.
base = bytes(((i * 37) ^ (i >> 5)) & 255 for i in range(stride + 256 * 3))
raw = b"".join(b"\0" + base[(y % 256) * 3 : (y % 256) * 3 + stride] for y in range(height))
data = bytearray(zlib.compress(raw, 1))
if damaged:
    middle = len(data) // 2
    data[middle : middle + 64] = b"\xff" * 64


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


with open(path, "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n")
    out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
    out.write(chunk(b"IDAT", bytes(data)))
    out.write(chunk(b"IEND", b""))

"""Reads a thumbnail cut from the screen (binary PPM, 8 bits) and prints two numbers: the share of
neighbouring pixel pairs that are equal, and the spread (standard deviation) of the values. A thumbnail of
random blocks at the screen's resolution has no equal neighbours; one enlarged 2x repeats each pixel (about
half the pairs equal); a blank one has no spread.

thumbnail_pixels.py PPM"""
import sys

data = open(sys.argv[1], 'rb').read()
fields = data.split(maxsplit=4)
w, h = int(fields[1]), int(fields[2])
px = fields[4]


def at(x, y):
    return px[3 * (y * w + x):3 * (y * w + x) + 3]


pairs = same = 0
for y in range(h - 1):
    for x in range(w - 1):
        same += (at(x, y) == at(x + 1, y)) + (at(x, y) == at(x, y + 1))
        pairs += 2
values = list(px)
mean = sum(values) / len(values)
print(f"{same / pairs:.3f}", f"{(sum((v - mean) ** 2 for v in values) / len(values)) ** 0.5:.1f}")

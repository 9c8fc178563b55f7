#!/usr/bin/env python3
"""Writes files that are well-formed enough to get past a header check but ask a reader for far more work
than their size can justify, one or more per format:

    make_hostile.py OUTDIR [--scans N]

Every file is made from first principles here (no image library), so what each one does to a reader is
plain from the code below. The table test (hostile_test.cpp) reads OUTDIR; the figures in the notes come
from the same files.
"""
import os
import struct
import sys
import zlib


# ---------------------------------------------------------------- JPEG


class Bits:
    """An entropy-coded segment: bits written high first, 0xFF bytes stuffed with 0x00, the end padded
    with ones as the format asks."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc = 0
                self.n = 0

    def zeros(self, count):
        # Whole zero bytes at once: the DC scan of a 24-megapixel picture is half a million bits.
        while count and self.n:
            self.put(0, 1)
            count -= 1
        self.out += bytes(count // 8)
        self.put(0, count % 8)

    def done(self):
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)
        return bytes(self.out)


def segment(marker, body):
    return struct.pack(">BBH", 0xFF, marker, len(body) + 2) + body


def progressive_jpeg(width, height, repeats):
    """A 4:2:0 progressive JPEG whose pixels are all mid-grey: one DC scan, then the same first AC scan of
    the luminance `repeats` times. Each repeat is legal (the same band at the same precision again) and
    costs about 40 bytes, since end-of-band runs cover the whole picture, but libjpeg visits every block
    of the picture for each one."""
    mcux, mcuy = -(-width // 16), -(-height // 16)
    yblocks = -(-width // 8) * -(-height // 8)
    out = bytearray(b"\xff\xd8")
    out += segment(0xE0, b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0")
    out += segment(0xDB, b"\x00" + bytes([1] * 64))
    out += segment(0xC2, struct.pack(">BHHB", 8, height, width, 3) + bytes([1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0]))
    # DC: one symbol, difference category 0, code "0". AC: end-of-band runs of 2^14 and 2^13 blocks.
    out += segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")
    out += segment(0xC4, b"\x10" + bytes([1, 1] + [0] * 14) + b"\xe0\xd0")
    out += segment(0xDA, bytes([3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0]))
    dc = Bits()
    dc.zeros(mcux * mcuy * 6)
    out += dc.done()
    ac = Bits()
    left = yblocks
    while left >= 16384:
        run = min(left, 32767)
        if left - run and left - run < 8192:
            run = left - 8192  # leave a remainder the 2^13 symbol can carry
        ac.put(0, 1)
        ac.put(run - 16384, 14)
        left -= run
    if left:
        assert 8192 <= left < 16384
        ac.put(0b10, 2)
        ac.put(left - 8192, 13)
    scan = segment(0xDA, bytes([1, 1, 0x00, 1, 63, 0])) + ac.done()
    out += scan * repeats
    out += b"\xff\xd9"
    return bytes(out)


# ---------------------------------------------------------------- PNG


def chunk(kind, body=b""):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def png_header(width, height, color=2, interlace=0):
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color, 0, 0, interlace))


def png_many_chunks(count):
    """A one-pixel PNG preceded by `count` empty ancillary chunks of a private kind."""
    empty = chunk(b"vmRk")
    pixel = zlib.compress(b"\x00\x80\x80\x80")
    return png_header(1, 1) + empty * count + chunk(b"IDAT", pixel) + chunk(b"IEND")


def png_many_idat(count):
    """A one-pixel PNG whose image data is split over `count` chunks, nearly all of them empty."""
    pixel = zlib.compress(b"\x00\x80\x80\x80")
    return png_header(1, 1) + chunk(b"IDAT", pixel[:2]) + chunk(b"IDAT") * count + chunk(b"IDAT", pixel[2:]) + chunk(b"IEND")


# ---------------------------------------------------------------- GIF


def gif_screen(width, height):
    # Global colour table of two entries: black and white.
    return b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0) + b"\x00\x00\x00\xff\xff\xff"


def gif_frame(width, height):
    """One frame of colour 0; LZW with 2-bit codes: clear, 0 ..., end (good for tiny frames)."""
    pixels = width * height
    codes, size = [4], 3
    # Each code after the clear emits one pixel; the table grows and the code size with it.
    next_code = 6
    for _ in range(pixels):
        codes.append((0, size))
        next_code += 1
        if next_code == (1 << size) and size < 12:
            size += 1
    bits, acc, n = bytearray(), 0, 0
    stream = [(4, 3)] + codes[1:] + [(5, size)]
    for value, width_bits in stream:
        acc |= value << n
        n += width_bits
        while n >= 8:
            bits.append(acc & 0xFF)
            acc >>= 8
            n -= 8
    if n:
        bits.append(acc & 0xFF)
    blocks = b"".join(bytes([len(bits[i:i + 255])]) + bits[i:i + 255] for i in range(0, len(bits), 255))
    return b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x02" + blocks + b"\x00"


def gif_endless_subblocks(count):
    """A comment extension of `count` one-byte sub-blocks before the only frame."""
    return gif_screen(4, 4) + b"\x21\xfe" + b"\x01x" * count + b"\x00" + gif_frame(4, 4) + b"\x3b"


def gif_endless_frames(count):
    """`count` frames of a 4 x 4 picture."""
    return gif_screen(4, 4) + gif_frame(4, 4) * count + b"\x3b"


def gif_trailing_data(count):
    """One 4 x 4 frame whose image data goes on for `count` sub-blocks past its last pixel."""
    frame = gif_frame(4, 4)
    return gif_screen(4, 4) + frame[:-1] + b"\x01\x00" * count + b"\x00\x3b"


# ---------------------------------------------------------------- TIFF


def tiff(entries, extra, extra_at):
    """Little-endian classic TIFF with one directory right after the header and `extra` bytes (arrays,
    strip data) at offset `extra_at`, which the entries point into."""
    entries = sorted(entries)
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        ifd += struct.pack("<HHII", tag, kind, count, value)
    ifd += struct.pack("<I", 0)
    head = b"II*\x00" + struct.pack("<I", 8) + ifd
    assert len(head) <= extra_at
    return head + bytes(extra_at - len(head)) + extra


SHORT, LONG = 3, 4


def tiff_many_strips(strips, width=64):
    """A grey picture of `strips` rows, one deflated row a strip, every strip the same few bytes."""
    row = zlib.compress(bytes([0x80]) * width)
    base = 512
    offsets_at = base
    counts_at = offsets_at + 4 * strips
    data_at = counts_at + 4 * strips
    extra = struct.pack("<%dI" % strips, *([data_at] * strips))
    extra += struct.pack("<%dI" % strips, *([len(row)] * strips))
    extra += row
    entries = [
        (256, LONG, 1, width), (257, LONG, 1, strips), (258, SHORT, 1, 8), (259, SHORT, 1, 8),
        (262, SHORT, 1, 1), (273, LONG, strips, offsets_at), (277, SHORT, 1, 1), (278, LONG, 1, 1),
        (279, LONG, strips, counts_at),
    ]
    return tiff(entries, extra, base)


def tiff_many_directories(count):
    """A 1 x 1 grey picture followed by a chain of `count` further directories, each another 1 x 1 page."""
    out = bytearray(b"II*\x00" + struct.pack("<I", 8))
    pixel_at = 0  # patched below
    ifd_size = 2 + 12 * 8 + 4
    first = 8
    pixel_at = first + ifd_size * (count + 1)
    for i in range(count + 1):
        nxt = first + ifd_size * (i + 1) if i < count else 0
        entries = [(254, LONG, 1, 1 if i else 0), (256, LONG, 1, 1), (257, LONG, 1, 1), (258, SHORT, 1, 8),
                   (259, SHORT, 1, 1), (262, SHORT, 1, 1), (273, LONG, 1, pixel_at), (279, LONG, 1, 1)]
        out += struct.pack("<H", len(entries))
        for tag, kind, n, value in entries:
            out += struct.pack("<HHII", tag, kind, n, value)
        out += struct.pack("<I", nxt)
    out += b"\x80"
    return bytes(out)


# ---------------------------------------------------------------- the set


def files(scans):
    yield "jpeg_many_scans.jpg", progressive_jpeg(6000, 4000, scans)
    yield "jpeg_400_scans.jpg", progressive_jpeg(6000, 4000, 400)
    yield "png_million_chunks.png", png_many_chunks(1_000_000)
    yield "png_million_idat.png", png_many_idat(1_000_000)
    yield "gif_endless_subblocks.gif", gif_endless_subblocks(5_000_000)
    yield "gif_endless_frames.gif", gif_endless_frames(300_000)
    yield "gif_trailing_data.gif", gif_trailing_data(5_000_000)
    yield "tiff_million_strips.tif", tiff_many_strips(1_000_000)
    yield "tiff_100k_directories.tif", tiff_many_directories(100_000)


def main():
    args = sys.argv[1:]
    scans = 30000
    if "--scans" in args:
        i = args.index("--scans")
        scans = int(args[i + 1])
        del args[i:i + 2]
    if len(args) != 1:
        sys.exit(__doc__)
    os.makedirs(args[0], exist_ok=True)
    for name, data in files(scans):
        with open(os.path.join(args[0], name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

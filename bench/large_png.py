#!/usr/bin/env python3
"""Writes a large RGB PNG for the streaming benchmarks without holding it.

    bench/large_png.py WIDTH HEIGHT OUT.png

The picture is photo-like for the dithering and the decoder: smooth diagonal
gradients with a little noise (each row a window onto one long precomputed
sequence, so a 40000 x 40000 picture takes about a minute), unfiltered rows,
deflated by zlib at level 1.
"""
import random
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def main():
    width, height, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(1)
    length = width + height
    seq = bytearray(length * 3)
    for i in range(length):
        for c, period in enumerate((2900.0, 4100.0, 6700.0)):
            phase = (i % period) / period
            level = 255 * (1 - abs(2 * phase - 1))
            seq[i * 3 + c] = max(0, min(255, int(level + rng.randint(-8, 8))))
    seq = bytes(seq)
    deflater = zlib.compressobj(1)
    with open(out + ".part", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        pending = []
        size = 0
        for y in range(height):
            start = (y % (length - width)) * 3
            z = deflater.compress(b"\x00" + seq[start:start + width * 3])
            if z:
                pending.append(z)
                size += len(z)
            if size >= 1 << 22:
                f.write(chunk(b"IDAT", b"".join(pending)))
                pending, size = [], 0
        pending.append(deflater.flush())
        f.write(chunk(b"IDAT", b"".join(pending)))
        f.write(chunk(b"IEND", b""))
    import os
    os.replace(out + ".part", out)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Adds metadata ImageMagick will not write after -strip: an EXIF
orientation to JPEG and PNG copies and a gAMA chunk to a PNG copy."""
import struct, zlib

def with_orientation(jpeg: bytes, orientation: int) -> bytes:
    # Big-endian TIFF header, one IFD entry: Orientation (0x0112), SHORT, 1 value.
    ifd = struct.pack(">H", 1) + struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack(">I", 0)
    tiff = b"MM\x00\x2a" + struct.pack(">I", 8) + ifd
    payload = b"Exif\x00\x00" + tiff
    app1 = b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload
    assert jpeg[:2] == b"\xff\xd8"
    return jpeg[:2] + app1 + jpeg[2:]

def with_gamma(png: bytes, gamma: float) -> bytes:
    body = b"gAMA" + struct.pack(">I", round(gamma * 100000))
    chunk = struct.pack(">I", 4) + body + struct.pack(">I", zlib.crc32(body))
    ihdr_end = 8 + 8 + 13 + 4
    return png[:ihdr_end] + chunk + png[ihdr_end:]

base = open("baseline444.jpg", "rb").read()
for o in (3, 6, 8):
    open(f"orient{o}.jpg", "wb").write(with_orientation(base, o))
def with_exif_chunk(png: bytes, orientation: int) -> bytes:
    ifd = struct.pack(">H", 1) + struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack(">I", 0)
    body = b"eXIf" + b"MM\x00\x2a" + struct.pack(">I", 8) + ifd
    chunk = struct.pack(">I", len(body) - 4) + body + struct.pack(">I", zlib.crc32(body))
    return png[:33] + chunk + png[33:]

open("exif-orient6.png", "wb").write(with_exif_chunk(open("rgb8.png", "rb").read(), 6))
open("gamma.png", "wb").write(with_gamma(open("rgb8.png", "rb").read(), 1 / 1.8))

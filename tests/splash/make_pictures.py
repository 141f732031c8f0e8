#!/usr/bin/env python3
"""Writes the splash tests' pictures into one folder.

  pattern.png    241 x 161 opaque RGB; every pixel differs from its
                 neighbours in a known way, so an image shifted by one pixel,
                 flipped, or with red and blue swapped cannot pass for it.
                 Odd sizes, so centring has a remainder to drop.
  big.png        1601 x 1001 opaque RGB, larger than the test screen
                 (1280 x 800): the splash must overhang every edge evenly.
  corrupt.png    the PNG signature, then bytes that are no PNG: the packer
                 accepts it, the decoder must not.
  truncated.png  pattern.png cut inside its image data: the header decodes,
                 the pixels do not.

Only the standard library is used, so the bytes are the same everywhere.
Usage: make_pictures.py OUTPUT_DIRECTORY
"""
import os
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
RGB_COLOUR_TYPE = 2


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def header(width, height):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, RGB_COLOUR_TYPE, 0, 0, 0))


def png(width, height, colour):
    """An 8-bit RGB PNG whose pixel (x, y) is colour(x, y) = (r, g, b)."""
    rows = bytearray()
    for y in range(height):
        # Filter type "sub" (each byte less the one a pixel to its left):
        # the patterns change evenly along a row, so the file stays small.
        rows.append(1)
        left = (0, 0, 0)
        for x in range(width):
            pixel = colour(x, y)
            rows.extend((pixel[i] - left[i]) & 0xFF for i in range(3))
            left = pixel
    return SIGNATURE + header(width, height) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")


def pattern_colour(x, y):
    return (x & 0xFF, y & 0xFF, (3 * x + 5 * y) & 0xFF)


def big_colour(x, y):
    return (x & 0xFF, y & 0xFF, ((x >> 8) << 5 | (y >> 8) << 2) & 0xFF)


def truncated(picture):
    """`picture` cut in the middle of its IDAT chunk, without IEND."""
    data_start = picture.index(b"IDAT") + 4
    data_length = struct.unpack(">I", picture[data_start - 8:data_start - 4])[0]
    return picture[:data_start + data_length // 2]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pattern = png(241, 161, pattern_colour)
    pictures = {
        "pattern.png": pattern,
        "big.png": png(1601, 1001, big_colour),
        "corrupt.png": SIGNATURE + b"this is no picture, only the signature of one" * 4,
        "truncated.png": truncated(pattern),
    }
    for name, data in pictures.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

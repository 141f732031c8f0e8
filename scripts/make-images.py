#!/usr/bin/env python3
"""Draws the launcher's pictures: resources/splash.png and resources/app.ico.

Everything is drawn procedurally with the standard library only, so the
output is the same byte for byte on every run and every machine:
  - splash.png: 640 x 300, 8-bit RGB without alpha (the launcher blends it
    at full opacity); a gradient, the product mark and the product name;
  - app.ico: the product mark on a rounded tile, as PNG-compressed RGBA
    images of 16, 32, 48 and 256 pixels (the icon form Windows Vista and
    later read).
Usage: scripts/make-images.py [output directory, default: resources/]
"""
import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------- colours
NIGHT = (16, 27, 52)      # background, top left
LAGOON = (29, 104, 116)   # background, bottom right
AMBER = (244, 170, 92)    # the ring and the accent line
FROST = (236, 243, 248)   # the diamond and the name
SHADOW = (4, 10, 22)

PRODUCT_NAME = "Morvane.9K"

# 5 x 7 bitmap glyphs ('#' lit); the width of a glyph is the length of its
# rows, so narrow marks such as '.' take less room.
FONT = {
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "o": [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."],
    "r": [".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."],
    "v": [".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "n": [".....", ".....", "####.", "#...#", "#...#", "#...#", "#...#"],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    ".": ["..", "..", "..", "..", "..", "##", "##"],
    "9": [".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."],
    "K": ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
}
GLYPH_HEIGHT = 7


# ---------------------------------------------------------------- canvas
# A canvas is a list of rows; each pixel is [r, g, b, a] with colour in
# 0..255 and straight (not premultiplied) alpha in 0..1.

def new_canvas(width, height):
    return [[[0.0, 0.0, 0.0, 0.0] for _ in range(width)] for _ in range(height)]


def blend(canvas, x, y, colour, coverage):
    """Puts `colour` over the pixel at (x, y) with opacity `coverage`."""
    if coverage <= 0.0 or not (0 <= y < len(canvas) and 0 <= x < len(canvas[0])):
        return
    pixel = canvas[y][x]
    below = pixel[3] * (1.0 - coverage)
    alpha = coverage + below
    for i in range(3):
        pixel[i] = (colour[i] * coverage + pixel[i] * below) / alpha
    pixel[3] = alpha


def mix(first, second, t):
    return tuple(a + (b - a) * t for a, b in zip(first, second))


def edge(distance):
    """Coverage of a pixel whose centre lies `distance` pixels outside a
    shape (negative: inside): a one-pixel linear ramp for smooth edges."""
    return min(1.0, max(0.0, 0.5 - distance))


def fill_shape(canvas, colour, distance_at, opacity=1.0):
    """Blends `colour` wherever the signed distance function covers."""
    for y, row in enumerate(canvas):
        for x in range(len(row)):
            blend(canvas, x, y, colour, opacity * edge(distance_at(x + 0.5, y + 0.5)))


# ---------------------------------------------------------------- shapes

def draw_mark(canvas, cx, cy, radius):
    """The product mark: an amber ring around a frost diamond with a dark
    core. Every measure follows `radius`, so the mark scales to any size."""
    ring = max(1.2, radius * 0.13)
    diamond = radius * 0.62
    core = radius * 0.16

    def ring_distance(x, y):
        return abs(math.hypot(x - cx, y - cy) - (radius - ring / 2)) - ring / 2

    def diamond_distance(x, y):
        return (abs(x - cx) + abs(y - cy) - diamond) / math.sqrt(2)

    def core_distance(x, y):
        return math.hypot(x - cx, y - cy) - core

    fill_shape(canvas, AMBER, ring_distance)
    fill_shape(canvas, FROST, diamond_distance)
    if core >= 1.0:
        fill_shape(canvas, NIGHT, core_distance)


def draw_gradient(canvas, top_left, bottom_right, inside=lambda x, y: 1.0):
    """Diagonal gradient; `inside` gives the coverage of each pixel."""
    height, width = len(canvas), len(canvas[0])
    for y in range(height):
        for x in range(width):
            t = (x / width * 0.6 + y / height * 0.4)
            blend(canvas, x, y, mix(top_left, bottom_right, t), inside(x + 0.5, y + 0.5))


def draw_glow(canvas, cx, cy, reach, colour, strength):
    """A soft round light, strongest at (cx, cy)."""
    for y, row in enumerate(canvas):
        for x in range(len(row)):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy) / reach
            blend(canvas, x, y, colour, strength * math.exp(-d * d))


def text_width(text, scale):
    return sum((len(FONT[c][0]) + 1) * scale for c in text) - scale


def draw_text(canvas, text, left, top, scale, colour, opacity=1.0):
    """Draws `text` with each lit glyph cell as a `scale`-pixel square."""
    x = left
    for c in text:
        glyph = FONT[c]
        for gy, line in enumerate(glyph):
            for gx, cell in enumerate(line):
                if cell != "#":
                    continue
                for py in range(scale):
                    for px in range(scale):
                        blend(canvas, x + gx * scale + px, top + gy * scale + py, colour, opacity)
        x += (len(glyph[0]) + 1) * scale


# ---------------------------------------------------------------- pictures

def make_splash():
    width, height = 640, 300
    canvas = new_canvas(width, height)
    draw_gradient(canvas, NIGHT, LAGOON)
    draw_glow(canvas, 110, 150, 120, LAGOON, 0.45)
    draw_mark(canvas, 110, 150, 62)

    scale = 7
    left, top = 200, 150 - GLYPH_HEIGHT * scale // 2 - 8
    draw_text(canvas, PRODUCT_NAME, left + 3, top + 3, scale, SHADOW, 0.45)
    draw_text(canvas, PRODUCT_NAME, left, top, scale, FROST)

    # An accent line under the name that fades out to the right.
    span = text_width(PRODUCT_NAME, scale)
    line_top = top + GLYPH_HEIGHT * scale + 18
    for x in range(span):
        for y in range(line_top, line_top + 3):
            blend(canvas, left + x, y, AMBER, 1.0 - x / span)
    return canvas


def make_icon_image(size):
    canvas = new_canvas(size, size)
    half = size / 2
    corner = size * 0.22

    def tile_distance(x, y):
        qx = abs(x - half) - (half - corner)
        qy = abs(y - half) - (half - corner)
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - corner

    draw_gradient(canvas, NIGHT, LAGOON, lambda x, y: edge(tile_distance(x, y)))
    draw_mark(canvas, half, half, size * 0.38)
    return canvas


# ---------------------------------------------------------------- encoding

def to_byte(value):
    return max(0, min(255, int(round(value))))


def png_chunk(kind, data):
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def encode_png(canvas, with_alpha):
    """PNG bytes: 8-bit RGB (colour type 2) or RGBA (type 6), filter 0."""
    height, width = len(canvas), len(canvas[0])
    raw = bytearray()
    for row in canvas:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((to_byte(r), to_byte(g), to_byte(b)))
            if with_alpha:
                raw.append(to_byte(a * 255))
    header = struct.pack(">IIBBBBB", width, height, 8, 6 if with_alpha else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))


def encode_ico(images):
    """ICO bytes for (size, png) pairs: a directory, then the PNGs."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, bodies = b"", b""
    for size, png in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        bodies += png
        offset += len(png)
    return directory + entries + bodies


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "splash.png"), "wb") as f:
        f.write(encode_png(make_splash(), with_alpha=False))
    icons = [(size, encode_png(make_icon_image(size), with_alpha=True)) for size in (16, 32, 48, 256)]
    with open(os.path.join(out, "app.ico"), "wb") as f:
        f.write(encode_ico(icons))


if __name__ == "__main__":
    main()

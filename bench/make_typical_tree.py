#!/usr/bin/env python3
"""Writes a deterministic application tree shaped like a typical payload.

    make_typical_tree.py OUT_DIR [--scale S]

OUT_DIR/app.dll    one large DLL (the first entry), 160 MiB at scale 1: the
                   headers of a PE32+ x86-64 DLL exporting run_code (so the
                   packer accepts it), then generated content
OUT_DIR/data/...   about 2000 files in about 150 folders, up to five levels
                   deep, sizes from 0 bytes to a few MiB, about 150 MiB

Contents mix incompressible and repetitive stretches so that zstd reaches a
ratio near 4:1, like real application files (code, resources, text). The
same arguments always give the same bytes.
"""
import argparse
import os
import random
import struct

BLOCK = 65536


def content(rng, size, text):
    """`size` bytes: per 64 KiB block, one quarter random, the rest text."""
    out = bytearray()
    while len(out) < size:
        n = min(BLOCK, size - len(out))
        noise = n // 4
        out += rng.randbytes(noise)
        repeat = text * ((n - noise) // len(text) + 1)
        out += repeat[: n - noise]
    return bytes(out)


def dll_headers():
    """A PE32+ x86-64 DLL image of 1 KiB: DOS header, PE headers, one
    section at file offset 0x200 (RVA 0x1000) holding an export directory
    with the one name run_code, and no imports."""
    section = bytearray(0x200)
    struct.pack_into("<IIIIIII", section, 12, 0x1000 + 0x40, 1, 1, 1, 0x1000 + 0x30, 0x1000 + 0x34, 0x1000 + 0x38)
    struct.pack_into("<IIH", section, 0x30, 0x1000, 0x1000 + 0x50, 0)
    section[0x40:0x49] = b"app.dll\0\0"
    section[0x50:0x59] = b"run_code\0"
    headers = bytearray(0x200)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    headers[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 0x44, 0x8664, 1, 0, 0, 0, 240, 0x2022)
    optional = 0x58
    struct.pack_into("<H", headers, optional, 0x20B)
    struct.pack_into("<Q", headers, optional + 24, 0x180000000)
    struct.pack_into("<I", headers, optional + 108, 16)
    struct.pack_into("<II", headers, optional + 112, 0x1000, 0x60)
    table = optional + 240
    headers[table:table + 8] = b".edata\0\0"
    struct.pack_into("<IIII", headers, table + 8, len(section), 0x1000, len(section), 0x200)
    return bytes(headers + section)


def folder_names(rng, count):
    words = ["core", "lib", "plugins", "data", "locale", "images", "fonts", "qt", "site-packages",
             "encodings", "json", "xml", "sqlite", "ssl", "tcl", "tk", "numpy", "linalg", "random",
             "tests", "platforms", "styles", "imageformats", "resources", "shaders"]
    folders = [""]
    while len(folders) < count:
        parent = rng.choice(folders)
        if parent.count("/") >= 4:
            continue
        name = rng.choice(words) + ("_%d" % rng.randrange(100) if rng.random() < 0.5 else "")
        path = parent + "/" + name if parent else name
        if path not in folders:
            folders.append(path)
    return folders


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args()
    rng = random.Random(20261216)
    text = b"".join(b"symbol_%05d = lookup(table[%d]) + offset; // generated\n" % (i, i * 7) for i in range(64))

    os.makedirs(args.out, exist_ok=True)
    dll_size = int(160 * 1024 * 1024 * args.scale)
    with open(os.path.join(args.out, "app.dll"), "wb") as f:
        headers = dll_headers()
        f.write(headers)
        written = len(headers)
        while written < dll_size:
            n = min(8 * BLOCK, dll_size - written)
            f.write(content(rng, n, text))
            written += n

    folders = folder_names(rng, 150)
    files = int(2000 * max(args.scale, 0.05))
    for i in range(files):
        folder = rng.choice(folders)
        roll = rng.random()
        if roll < 0.05:
            size = 0
        elif roll < 0.80:
            size = rng.randrange(1, 32 * 1024)
        elif roll < 0.98:
            size = rng.randrange(32 * 1024, 384 * 1024)
        else:
            size = rng.randrange(512 * 1024, 3 * 512 * 1024)
        size = int(size * min(args.scale, 1.0)) if args.scale < 1.0 else size
        name = "file_%04d%s" % (i, rng.choice([".py", ".pyd", ".dll", ".txt", ".json", ".png", ".dat"]))
        directory = os.path.join(args.out, "data", *folder.split("/")) if folder else os.path.join(args.out, "data")
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, name), "wb") as f:
            f.write(content(rng, size, text))


if __name__ == "__main__":
    main()

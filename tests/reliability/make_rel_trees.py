#!/usr/bin/env python3
"""Writes the data trees the reliability tests pack, and what each launcher
must extract from them.

    make_rel_trees.py OUT_DIR APP_DLL

Trees (below OUT_DIR):
  tree/       a few files in nested folders: empty, small text, one over a
              write chunk (32768 bytes), and incompressible bytes, so damage
              to the payload lands in file data as well as in the DLL
  other/      a different small tree, for the second executable of the
              load test
  full_disk/  two small files, then one of 4 MiB (payload order is by name):
              on a small volume the third entry cannot be written
Manifests (OUT_DIR/NAME.expected): the lines the application's `tree`
action prints for the extraction of APP_DLL + that tree — "file=<path>
<size> <FNV-1a 64>" sorted by UTF-16 code units, then "files=<count>".
Contents come from a fixed generator: the same bytes on every build.
"""
import os
import random
import shutil
import sys


def fnv1a64(data):
    value = 0xCBF29CE484222325
    for byte in data:
        value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return value


def noise(size, seed):
    return random.Random(seed).randbytes(size)


TREES = {
    "tree": {
        "a.txt": b"alpha\n",
        "empty.txt": b"",
        "sub\\chunk_plus_one.bin": (b"0123456789abcdef" * 2048) + b"x",
        "sub\\deeper\\noise.bin": noise(12000, 1),
        "sub\\deeper\\z.txt": b"last entry",
    },
    "other": {
        "other.txt": b"the second executable\n",
        "o\\p.bin": noise(3000, 2),
    },
    "full_disk": {
        "1_first.txt": b"first entry after the DLL\n",
        "2_second.bin": noise(5000, 3),
        "3_big.bin": b"\xa5" * (4 << 20),
    },
}


def write_tree(root, files):
    shutil.rmtree(root, ignore_errors=True)
    for name, data in files.items():
        path = os.path.join(root, *name.split("\\"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def manifest(files, dll_name, dll_bytes):
    entries = dict(files)
    entries[dll_name] = dll_bytes
    names = sorted(entries, key=lambda n: n.encode("utf-16-be"))
    lines = ["file=%s %d %016x" % (n, len(entries[n]), fnv1a64(entries[n])) for n in names]
    return "\n".join(lines + ["files=%d" % len(names)]) + "\n"


def main():
    out, dll = sys.argv[1], sys.argv[2]
    with open(dll, "rb") as f:
        dll_bytes = f.read()
    for tree, files in TREES.items():
        write_tree(os.path.join(out, tree), files)
        with open(os.path.join(out, tree + ".expected"), "w", newline="\n") as f:
            f.write(manifest(files, os.path.basename(dll), dll_bytes))


if __name__ == "__main__":
    main()

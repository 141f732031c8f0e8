#!/usr/bin/env python3
"""Points an image's delay-load import directory at its descriptors.

GNU ld links dlltool's delay-load descriptors (the __DELAY_IMPORT_DESCRIPTOR_*
symbols, 32 bytes each) into .text but leaves data directory 13 empty, so
tools that list an image's DLLs miss the delayed ones. This step, run on
the freshly linked image, reads the descriptors' addresses from the link
map, checks that they lie side by side and are followed by a zero
descriptor (cmake/delayload/descriptor_end.cpp), sets the directory to
the list with its end and renews the header checksum. The runtime's
delay-load helper receives each descriptor directly and never reads the
directory, so the image runs as before.

Usage: delay_directory.py IMAGE MAP
"""
import re
import struct
import sys

DESCRIPTOR_SIZE = 32
DELAY_DIRECTORY = 13


def fail(why):
    sys.exit("delay_directory.py: %s" % why)


def checksum(data, field):
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    for i in (0, 2):
        (word,) = struct.unpack_from("<H", padded, field + i)
        total -= word
        if total < 0:
            total += 0xFFFF
    total = (total & 0xFFFF) + (total >> 16)
    return (total & 0xFFFF) + len(data)


def main(image_path, map_path):
    with open(map_path, encoding="utf-8", errors="replace") as f:
        addresses = sorted({int(m.group(1), 16) for m in
                            re.finditer(r"^\s+0x([0-9a-fA-F]+)\s+__DELAY_IMPORT_DESCRIPTOR_\w+\s*$",
                                        f.read(), re.M)})
    with open(image_path, "rb") as f:
        data = bytearray(f.read())
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        fail("%s: no PE signature" % image_path)
    file_header = pe + 4
    sections, optional_size = struct.unpack_from("<H12xH", data, file_header + 2)
    optional = file_header + 20
    (image_base,) = struct.unpack_from("<Q", data, optional + 24)
    (directory_count,) = struct.unpack_from("<I", data, optional + 108)
    if directory_count <= DELAY_DIRECTORY:
        fail("%s: too few data directories" % image_path)
    directory = optional + 112 + DELAY_DIRECTORY * 8
    if not addresses:
        struct.pack_into("<II", data, directory, 0, 0)
    else:
        rvas = [address - image_base for address in addresses]
        if rvas != list(range(rvas[0], rvas[0] + DESCRIPTOR_SIZE * len(rvas), DESCRIPTOR_SIZE)):
            fail("%s: the delay-load descriptors do not lie side by side" % image_path)
        end = rvas[-1] + DESCRIPTOR_SIZE

        def file_offset(rva, size):
            table = optional + optional_size
            for i in range(sections):
                virtual_size, address, raw_size, raw_pointer = struct.unpack_from("<IIII", data, table + 40 * i + 8)
                if address <= rva and rva + size <= address + min(virtual_size, raw_size):
                    return raw_pointer + rva - address
            fail("%s: RVA 0x%x lies in no section" % (image_path, rva))

        at = file_offset(end, DESCRIPTOR_SIZE)
        if any(data[at:at + DESCRIPTOR_SIZE]):
            fail("%s: no zero descriptor follows the delay-load descriptors" % image_path)
        for rva in rvas:
            attributes, name = struct.unpack_from("<II", data, file_offset(rva, DESCRIPTOR_SIZE))
            if attributes != 1 or name == 0:
                fail("%s: a delay-load descriptor at RVA 0x%x is not one" % (image_path, rva))
        struct.pack_into("<II", data, directory, rvas[0], end + DESCRIPTOR_SIZE - rvas[0])
    field = optional + 64
    struct.pack_into("<I", data, field, checksum(bytes(data), field))
    with open(image_path, "r+b") as f:
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        fail("usage: delay_directory.py IMAGE MAP")
    main(sys.argv[1], sys.argv[2])

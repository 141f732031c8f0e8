#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into tests/fuzz/corpus/.

The seeds are small, committed, and made again by running this script:
    tests/fuzz/make_seeds.py
They give each target well-formed starting points (valid blobs, frames and
launcher-like PE files) and the edge cases the walk must get right: a name
of 1023 and of 1024 code units, content across the write chunk and the
reader's window, no end marker, a size beyond the stream, and PE images
with each field of the section search doctored. Blobs are made
with tests/fixtures/make_blob.py (the zstd command).
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
import make_blob  # noqa: E402

CORPUS = os.path.join(HERE, "corpus")
# The frames target's header form with a 128 KiB window (frame_builder.h).
MEDIUM_WINDOW = 3

# Entry streams as make_blob.py understands them: (entries, end marker).
STREAMS = {
    "one_entry": (["app.dll=text:MZ"], True),
    "folders": (["app.dll=text:MZ", "a\\b\\c.txt=text:deep", "empty.txt=size:0"], True),
    "empty_archive": ([], True),
    "no_end_marker": (["app.dll=text:MZ"], False),
    "chunk_and_one": (["app.dll=size:32769"], True),
    "name_1023": (["n" * 1023 + "=size:1"], True),
    "name_1024": (["n" * 1024 + "=size:1"], True),
}


def blob_of(frame):
    return b"VRX" + frame + b"\0\0" + struct.pack("<Q", 5 + len(frame))


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def escaped(stream):
    """The frames target's input form of a plain stream (0xFE doubled)."""
    return stream.replace(b"\xfe", b"\xfe\x00")


def run(count_units, value):
    """A run of count_units * 1024 copies of `value` in the frames form."""
    return b"\xfe" + bytes([count_units, value])


def frames_seeds():
    for header in range(6):
        stream = make_blob.entry_stream(["app.dll=text:MZ", "d\\x.bin=size:300"], True)
        write("payload_frames", "header_%d" % header, bytes([header, 7, 0]) + escaped(stream))
    for name, (entries, end) in STREAMS.items():
        write("payload_frames", name, bytes([MEDIUM_WINDOW, 1, 0]) + escaped(make_blob.entry_stream(entries, end)))
    # One entry of 200704 bytes: content across the 131072-byte window.
    name = "big.bin".encode("utf-16-le") + b"\0\0"
    big = escaped(name + struct.pack("<Q", 196 * 1024)) + run(196, 0x41) + b"\0\0"
    write("payload_frames", "window_crossing", bytes([MEDIUM_WINDOW, 3, 1]) + big)
    # A size far beyond the stream.
    huge = escaped(name + struct.pack("<Q", 1 << 40) + b"abc")
    write("payload_frames", "size_beyond_end", bytes([MEDIUM_WINDOW, 9, 0]) + huge)


def walk_seeds():
    for name, (entries, end) in STREAMS.items():
        stream = make_blob.entry_stream(entries, end)
        write("payload_walk", name, blob_of(make_blob.compress(stream, 20)))
    stream = make_blob.entry_stream(["app.dll=size:200000", "b.txt=text:b"], True)
    write("payload_walk", "window_log_27", blob_of(make_blob.compress(stream, 27)))
    write("payload_walk", "bad_magic", b"VRY" + blob_of(make_blob.compress(stream, 20))[3:])


def payload_section(blob):
    """The payload section's head (common/section.h) with three short
    texts, then the blob."""
    records = b""
    for tag, text in ((1, "Co"), (2, "Prod"), (3, "1.0.0.0")):
        value = (text + "\0").encode("utf-16-le")
        records += struct.pack("<HH", tag, len(value)) + value + b"\0" * (-len(value) % 4)
    records += b"\0" * 4
    blob_offset = 32 + len(records) + (-(32 + len(records)) % 16)
    head = b"TOLBEKPL" + struct.pack("<QIIII", len(blob), 1, blob_offset, 0, 0) + records
    return head.ljust(blob_offset, b"\0") + blob


def tiny_pe(blob, section_name=b".tolbek"):
    """MZ header, PE header with no optional header, two sections."""
    pe_offset = 0x40
    table = pe_offset + 4 + 20
    content = payload_section(blob)
    text_start = table + 2 * 40
    payload_start = text_start + 16
    dos = b"MZ" + b"\0" * (0x3C - 2) + struct.pack("<I", pe_offset)
    header = b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664, 2, 0, 0, 0, 0, 0x22)

    def section(name, size, start):
        return name.ljust(8, b"\0") + struct.pack("<IIIIIIHHI", size, 0, size, start, 0, 0, 0, 0, 0)

    sections = section(b".text", 16, text_start) + section(section_name, len(content), payload_start)
    return dos + header + sections + b"\xc3" * 16 + content


# The section search's edge cases on a minimal image, each field it reads
# doctored in turn (the host tests' table of the same images checks the
# answers; here every one runs under AddressSanitizer and UBSan, which catch
# a read outside the file).
PE_AT = 0x40
TABLE_AT = PE_AT + 4 + 20
PAYLOAD_SECTION = TABLE_AT + 40
RAW_AT = 0x200
BLOB_LENGTH = 37


def put32(image, at, value):
    image[at:at + 4] = struct.pack("<I", value)


def put64(image, at, value):
    image[at:at + 8] = struct.pack("<Q", value)


def minimal_image():
    """MZ, PE signature, file header with .text and .tolbek, the payload
    section's marker and length at RAW_AT."""
    image = bytearray(RAW_AT + 0x200)
    image[0:2] = b"MZ"
    put32(image, 0x3C, PE_AT)
    image[PE_AT:PE_AT + 4] = b"PE\0\0"
    image[PE_AT + 4 + 2] = 2
    image[TABLE_AT:TABLE_AT + 5] = b".text"
    image[PAYLOAD_SECTION:PAYLOAD_SECTION + 7] = b".tolbek"
    put32(image, PAYLOAD_SECTION + 8, 16 + BLOB_LENGTH + 11)
    put32(image, PAYLOAD_SECTION + 16, 0x200)
    put32(image, PAYLOAD_SECTION + 20, RAW_AT)
    image[RAW_AT:RAW_AT + 8] = b"TOLBEKPL"
    put64(image, RAW_AT + 8, BLOB_LENGTH)
    return image


def set_byte(at, value):
    def doctor(image):
        image[at] = value
    return doctor


DOCTORED_IMAGES = {
    "pe_well_formed": lambda i: None,
    "pe_length_fills_section": lambda i: put64(i, RAW_AT + 8, BLOB_LENGTH + 11),
    "pe_cut_before_pointer": lambda i: i.__delitem__(slice(0x3E, None)),
    "pe_pointer_beyond_file": lambda i: put32(i, 0x3C, 0xFFFFFFF0),
    "pe_pointer_at_last_bytes": lambda i: put32(i, 0x3C, len(i) - 2),
    "pe_no_signature": set_byte(PE_AT + 1, ord("X")),
    "pe_sections_beyond_file": set_byte(PE_AT + 4 + 3, 0xFF),
    "pe_optional_header_beyond_file": set_byte(PE_AT + 4 + 17, 0xFF),
    "pe_no_payload_section": set_byte(PAYLOAD_SECTION + 1, ord("X")),
    "pe_name_only_starting_alike": set_byte(PAYLOAD_SECTION + 7, ord("x")),
    "pe_content_beyond_file": lambda i: put32(i, PAYLOAD_SECTION + 20, 0xFFFFFF00),
    "pe_content_at_last_bytes": lambda i: put32(i, PAYLOAD_SECTION + 20, len(i) - 4),
    "pe_section_smaller_than_header": lambda i: put32(i, PAYLOAD_SECTION + 8, 12),
    "pe_no_marker": set_byte(RAW_AT, ord("X")),
    "pe_length_beyond_section": lambda i: put64(i, RAW_AT + 8, BLOB_LENGTH + 12),
    "pe_length_near_2_64": lambda i: put64(i, RAW_AT + 8, (1 << 64) - 1),
    "pe_raw_size_below_length": lambda i: put32(i, PAYLOAD_SECTION + 16, 32),
}


def pe_seeds():
    stream = make_blob.entry_stream(["app.dll=text:MZ", "a\\b.txt=text:b"], True)
    blob = blob_of(make_blob.compress(stream, 20))
    write("pe_list", "launcher", tiny_pe(blob))
    write("pe_list", "no_payload_section", tiny_pe(blob, b".rdata"))
    write("pe_list", "bare_blob", blob)
    for name, doctor in DOCTORED_IMAGES.items():
        image = minimal_image()
        doctor(image)
        write("pe_list", name, bytes(image))


def dll_image(exports, imports, delay_imports, machine=0x8664, characteristics=0x2022):
    """A PE32+ image: headers, one section at RVA 0x1000 (file offset 0x200)
    with the export directory, the import and delay-load descriptors and
    every name."""
    rva = 0x1000
    names_table = 40
    imports_at = names_table + 4 * len(exports)
    delay_at = imports_at + 20 * (len(imports) + 1)
    strings_at = delay_at + 32 * (len(delay_imports) + 1)
    section = bytearray(strings_at)

    def add(text):
        at = rva + len(section)
        section.extend(text.encode("ascii") + b"\0")
        return at

    struct.pack_into("<I", section, 12, add("seed.dll"))
    struct.pack_into("<II", section, 20, len(exports), len(exports))
    struct.pack_into("<I", section, 32, rva + names_table)
    for i, name in enumerate(exports):
        struct.pack_into("<I", section, names_table + 4 * i, add(name))
    for i, name in enumerate(imports):
        at = add(name)
        struct.pack_into("<II", section, imports_at + 20 * i + 12, at, at)
    for i, name in enumerate(delay_imports):
        struct.pack_into("<II", section, delay_at + 32 * i, 1, add(name))
    headers = bytearray(0x200)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    headers[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 0x44, machine, 1, 0, 0, 0, 240, characteristics)
    struct.pack_into("<H", headers, 0x58, 0x20B)
    struct.pack_into("<Q", headers, 0x58 + 24, 0x180000000)
    struct.pack_into("<I", headers, 0x58 + 108, 16)
    struct.pack_into("<II", headers, 0x58 + 112, rva, 40)
    struct.pack_into("<II", headers, 0x58 + 120, rva + imports_at, delay_at - imports_at)
    if delay_imports:
        struct.pack_into("<II", headers, 0x58 + 112 + 13 * 8, rva + delay_at, strings_at - delay_at)
    table = 0x58 + 240
    headers[table:table + 8] = b".rdata\0\0"
    struct.pack_into("<IIII", headers, table + 8, len(section), rva, len(section), 0x200)
    return bytes(headers + section)


def version_block(key, value, type_, children, value_length=None):
    """One block of a version resource (packer/pe/version_resource.h)."""
    data = bytearray(6) + (key + "\0").encode("utf-16-le")
    data.extend(bytes(-len(data) % 4))
    data.extend(value)
    for child in children:
        data.extend(bytes(-len(data) % 4))
        data.extend(child)
    length = len(value) // 2 if type_ == 1 else len(value)
    struct.pack_into("<HHH", data, 0, len(data), length if value_length is None else value_length, type_)
    return bytes(data)


def program_with_face():
    """A PE32+ GUI program whose one section, ".rsrc" at RVA 0x1000 (file
    offset 0x200), holds a resource tree of an icon, an icon group naming
    it and a version resource (packer/pe/resources.h)."""
    rva = 0x1000
    strings = [version_block(name, (text + "\0").encode("utf-16-le"), 1, [])
               for name, text in (("CompanyName", "Seed Co"), ("ProductVersion", "1.2-seed"))]
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, 0x10002, 0x30004, 0x10002, 0x30004, 0x3F, 0, 0x40004, 1, 0, 0, 0)
    version = version_block("VS_VERSION_INFO", fixed, 0,
                            [version_block("StringFileInfo", b"", 1, [version_block("040904b0", b"", 1, strings)])])
    group = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHIH", 16, 16, 0, 0, 1, 32, 8, 1)
    resources = [(3, 1, b"iconbits"), (14, 1, group), (16, 1, version)]
    count = len(resources)
    names_at = 16 + 8 * count
    languages_at = names_at + 24 * count
    entries_at = languages_at + 24 * count
    data_at = entries_at + 16 * count
    tree = bytearray(data_at)
    struct.pack_into("<HH", tree, 12, 0, count)
    for i, (type_, id_, data) in enumerate(resources):
        struct.pack_into("<II", tree, 16 + 8 * i, type_, 0x80000000 | (names_at + 24 * i))
        struct.pack_into("<HH", tree, names_at + 24 * i + 12, 0, 1)
        struct.pack_into("<II", tree, names_at + 24 * i + 16, id_, 0x80000000 | (languages_at + 24 * i))
        struct.pack_into("<HH", tree, languages_at + 24 * i + 12, 0, 1)
        struct.pack_into("<II", tree, languages_at + 24 * i + 16, 0x409, entries_at + 16 * i)
        tree.extend(bytes(-len(tree) % 8))
        struct.pack_into("<II", tree, entries_at + 16 * i, rva + len(tree), len(data))
        tree.extend(data)
    headers = bytearray(0x200)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    headers[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 0x44, 0x8664, 1, 0, 0, 0, 240, 0x0022)
    struct.pack_into("<H", headers, 0x58, 0x20B)
    struct.pack_into("<H", headers, 0x58 + 68, 2)
    struct.pack_into("<I", headers, 0x58 + 108, 16)
    struct.pack_into("<II", headers, 0x58 + 112 + 2 * 8, rva, len(tree))
    table = 0x58 + 240
    headers[table:table + 8] = b".rsrc\0\0\0"
    struct.pack_into("<IIII", headers, table + 8, len(tree), rva, len(tree), 0x200)
    return bytes(headers + tree)


def check_seeds():
    write("pe_check", "application_dll", dll_image(["run_code"], ["KERNEL32.dll", "libstdc++-6.dll"], ["USER32.dll"]))
    write("pe_check", "program", dll_image([], ["KERNEL32.dll"], [], characteristics=0x0022))
    write("pe_check", "dll_32_bit", dll_image(["run_code"], ["msvcrt.dll"], [], machine=0x14C))
    write("pe_check", "program_with_face", program_with_face())
    stream = make_blob.entry_stream(["app.dll=text:MZ"], True)
    write("pe_check", "payload", blob_of(make_blob.compress(stream, 20)))


def main():
    frames_seeds()
    walk_seeds()
    pe_seeds()
    check_seeds()


if __name__ == "__main__":
    main()

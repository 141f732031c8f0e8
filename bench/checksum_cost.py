#!/usr/bin/env python3
"""What the payload's content checksum costs on extraction.

    checksum_cost.py --build DIR [--rounds N] [--scale S]

Compares the typical blob as the packer writes it (content checksum on)
with the same frame whose checksum flag is cleared and whose four checksum
bytes are cut off: the very same blocks, so the one difference is the
decoder's XXH64 pass over the content. Both go through the parent's
extraction (bench_extract under Wine, wall clock, mirrored order in each
round) and through the payload reader natively (bench_reader, CPU time of
its thread). Prints the medians and their ratios. Needs the build and Wine
as scripts/bench.sh sets them up; shares its data folder.
"""
import argparse
import os
import subprocess
import sys

import run_benchmarks as rb

# Frame_Header_Descriptor, the byte after the 4-byte magic: bit 2 is the
# Content_Checksum_flag; a set flag appends a 4-byte checksum to the frame.
DESCRIPTOR_OFFSET = 4
CHECKSUM_FLAG = 0x04
CHECKSUM_SIZE = 4


def without_checksum(bench, blob, out):
    magic, frame, tail = rb.split_blob(blob)
    if not frame[DESCRIPTOR_OFFSET] & CHECKSUM_FLAG:
        raise SystemExit("the packer's frame carries no checksum")
    bare = bytearray(frame[:-CHECKSUM_SIZE])
    bare[DESCRIPTOR_OFFSET] &= ~CHECKSUM_FLAG
    rb.write_blob(out, magic, bytes(bare), tail)
    return out


def reader_cpu_ms(bench, blob):
    """Medians of bench_reader's raw decoding loop and of the extraction's
    reads, in milliseconds of CPU time."""
    reader = os.path.join(bench.build, "host", "bench", "bench_reader")
    output = rb.run([reader, blob, str(bench.rounds)], stdout=subprocess.PIPE).stdout.decode()
    samples = [rb.values(line) for line in output.splitlines() if line.startswith("round")]
    return {name: rb.median([s[name] for s in samples]) for name in ("raw", "walk")}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args()
    bench = rb.Bench(args.build, args.rounds, args.scale)

    tree = rb.typical_tree(bench)
    checked = bench.path("typical.blob")
    rb.pack_blob(bench, tree, checked)
    unchecked = without_checksum(bench, checked, bench.path("typical_nocheck.blob"))
    target = bench.path("extracted")
    expected = rb.tree_summary(tree)

    with_ms, without_ms, ratios = [], [], []
    for round_number in range(bench.rounds):
        on = [rb.extract_once(bench, checked, target)["extract_ms"]]
        off = [rb.extract_once(bench, unchecked, target)["extract_ms"]]
        if round_number == 0 and rb.tree_summary(target) != expected:
            raise SystemExit("bench_extract wrote %s, expected %s" % (rb.tree_summary(target), expected))
        off.append(rb.extract_once(bench, unchecked, target)["extract_ms"])
        on.append(rb.extract_once(bench, checked, target)["extract_ms"])
        rb.remove(target)
        with_ms.append(rb.median(on))
        without_ms.append(rb.median(off))
        ratios.append(rb.median(on) / rb.median(off))
        print("  round %d: with checksum %.0f ms, without %.0f ms" % (round_number + 1, with_ms[-1], without_ms[-1]),
              flush=True)

    reader_on = reader_cpu_ms(bench, checked)
    reader_off = reader_cpu_ms(bench, unchecked)
    size = rb.tree_summary(tree)[1]
    print("extraction under Wine, with / without checksum: %.3f (%.0f ms vs %.0f ms, %.1f MiB of content)"
          % (rb.median(ratios), rb.median(with_ms), rb.median(without_ms), size / rb.MIB))
    for name, what in (("raw", "bare decoding loop"), ("walk", "the extraction's reads")):
        print("payload reader, native CPU time, %s, with / without checksum: %.3f (%.0f ms vs %.0f ms)"
              % (what, reader_on[name] / reader_off[name], reader_on[name], reader_off[name]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

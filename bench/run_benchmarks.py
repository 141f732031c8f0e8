#!/usr/bin/env python3
"""Runs the benchmarks of Tolbek onefile and prints one table.

    run_benchmarks.py --build DIR [--rounds N] [--only NAME,...] [--scale S]

DIR is a build output root as scripts/build.sh leaves it (DIR/bin,
DIR/host, DIR/win); Wine must be set up (scripts/wine-env.sh). The data
(the typical tree and everything made from it) is generated once into
DIR/bench-data and reused. Every figure is a ratio against a baseline
measured in the same round; a round runs the subject and its baseline in
a mirrored order (subject, baseline, baseline, subject) where a run takes
seconds, interleaved otherwise, and the table shows the median over the
rounds.

Benchmarks (NAME for --only): reader, extract (with the memory figure),
startup, pack, image, build, launch, kept, outside, versions, program_kept,
program_first (program mode, --exe), big (not run unless named: about
8 GiB of disk and several minutes).
"""
import argparse
import hashlib
import os
import random
import re
import resource
import shlex
import shutil
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1024 * 1024

# Goals.
READER_GOAL = 1.03
EXTRACT_GOAL = 1.10
MEMORY_GOAL = 128 * MIB + 1 * MIB
PACK_TIME_GOAL = 1.05
PACK_SIZE_GOAL = 0.005
BUILD_TIME_GOAL = 1.05

# Payload bytes of the large-image launchers.
LARGE_IMAGE_FILLER = 200 * MIB


class Bench:
    """Paths of one build and the rows of the result table."""

    def __init__(self, build, rounds, scale):
        self.build = os.path.abspath(build)
        self.rounds = rounds
        self.scale = scale
        self.data = os.path.join(self.build, "bench-data")
        self.pack = os.path.join(self.build, "bin", "tolbek-pack")
        self.win = os.path.join(self.build, "win", "bench")
        self.kit = os.path.join(self.build, "kit")
        self.hello_dll = os.path.join(self.build, "win", "examples", "hello.dll")
        self.hello_exe = os.path.join(self.build, "win", "examples", "hello.exe")
        self.rows = []
        self.notes = []
        self.breakdown = []
        os.makedirs(self.data, exist_ok=True)

    def path(self, name):
        return os.path.join(self.data, name)

    def exe(self, name):
        return os.path.join(self.win, name + ".exe")

    def row(self, name, figure, goal="", passed=None):
        self.rows.append((name, figure, goal, "" if passed is None else ("PASS" if passed else "FAIL")))

    def note(self, text):
        self.notes.append(text)
        print("  " + text, flush=True)


# --------------------------------------------------------------------------
# Helpers
# --------------------------------------------------------------------------

def windows_path(path):
    """The Wine path of a host path (drive Z: is the host's root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(command, **options):
    options.setdefault("check", True)
    return subprocess.run(command, **options)


def wine(exe, *arguments, env=None):
    """Runs a Windows program under Wine; returns its standard output."""
    result = run(["wine", exe] + list(arguments), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                 check=False)
    if result.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (os.path.basename(exe), result.returncode,
                                                 result.stderr.decode(errors="replace").strip()))
    return result.stdout.decode(errors="replace")


def values(text):
    """The NAME=NUMBER pairs of a program's output."""
    return {name: float(value) for name, value in re.findall(r"(\w+)=([0-9.]+)", text)}


def timed_with_cpu(command, **options):
    """Wall-clock and CPU (user + system, all threads) milliseconds of one
    run of `command`."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    run(command, **options)
    wall = (time.perf_counter() - start) * 1000
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
    return wall, cpu


def median(numbers):
    return statistics.median(numbers)


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


def fingerprint(*paths):
    """A short digest of files' contents, to tell when cached data is stale."""
    digest = hashlib.sha256()
    for path in paths:
        with open(path, "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()[:16]


# --------------------------------------------------------------------------
# Data
# --------------------------------------------------------------------------

def typical_tree(bench):
    """The typical tree, generated once per generator version and scale."""
    generator = os.path.join(ROOT, "bench", "make_typical_tree.py")
    stamp = bench.path("typical.stamp")
    key = "%s scale=%s" % (fingerprint(generator), bench.scale)
    tree = bench.path("typical")
    if not (os.path.exists(stamp) and open(stamp).read() == key):
        print("generating the typical tree (once)", flush=True)
        remove(tree)
        run([sys.executable, generator, tree, "--scale", str(bench.scale)])
        tar = bench.path("typical.tar")
        remove(tar)
        run(["tar", "--sort=name", "-cf", tar, "-C", tree, "app.dll", "data"])
        with open(stamp, "w") as f:
            f.write(key)
    return tree


def pack_blob(bench, tree, out, extra=()):
    run([bench.pack, "blob", "--quiet", "--dll", os.path.join(tree, "app.dll"), "--data",
         os.path.join(tree, "data"), "-o", out] + list(extra))


def split_blob(blob):
    """The frame and the rest of a blob: (magic, frame, filler + trailer)."""
    with open(blob, "rb") as f:
        data = f.read()
    return data[:3], data[3:-10], data[-10:]


def decoded_stream(bench, blob, name):
    """Writes NAME.zst (the bare frame) and NAME.stream (its content)."""
    frame_path = bench.path(name + ".zst")
    stream_path = bench.path(name + ".stream")
    with open(frame_path, "wb") as f:
        f.write(split_blob(blob)[1])
    with open(stream_path, "wb") as out:
        run(["zstd", "-d", "-q", "-c", frame_path], stdout=out)
    return frame_path, stream_path


def hello_blob(bench):
    out = bench.path("hello.blob")
    run([bench.pack, "blob", "--quiet", "--dll", bench.hello_dll, "--data",
         os.path.join(ROOT, "examples", "hello", "data"), "-o", out])
    return out


def link(bench, blob, out):
    """Writes a launcher without splash around `blob`."""
    run([bench.pack, "link", "--kit", bench.kit, "--quiet", "--no-splash", "--blob", blob, "-o", out])
    return out


def realigned(exe, out, alignment):
    """`exe` written again with the file alignment `alignment`: the headers
    and each section's data start at the next multiple of it, the pointers,
    sizes and checksum follow; the memory layout and every byte the loader
    maps stay as they are. So the start-up of the very launcher the packer
    writes is compared with another file alignment."""
    with open(exe, "rb") as f:
        data = f.read()
    u16 = lambda at: struct.unpack_from("<H", data, at)[0]
    u32 = lambda at: struct.unpack_from("<I", data, at)[0]
    align = lambda value: (value + alignment - 1) // alignment * alignment
    file_header = u32(0x3C) + 4
    optional = file_header + 20
    table = optional + u16(file_header + 16)
    count = u16(file_header + 2)
    headers = bytearray(data[:table + 40 * count])
    image = bytearray(align(len(headers)))
    for i in range(count):
        header = table + 40 * i
        virtual_size, raw_size, raw_pointer = u32(header + 8), u32(header + 16), u32(header + 20)
        size = align(min(virtual_size, raw_size)) if raw_size else 0
        struct.pack_into("<II", headers, header + 16, size, len(image) if size else 0)
        image += data[raw_pointer:raw_pointer + size].ljust(size, b"\0")
    struct.pack_into("<I", headers, optional + 36, alignment)
    struct.pack_into("<I", headers, optional + 60, align(len(headers)))
    struct.pack_into("<I", headers, optional + 64, 0)
    image[:len(headers)] = headers
    padded = image + b"\0" * (len(image) % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into("<I", image, optional + 64, total + len(image))
    with open(out, "wb") as f:
        f.write(image)
    return out


def with_wrong_magic(exe, out):
    """A copy of the launcher `exe` whose payload starts with "VRY": the
    packer refuses to link such a blob, so the image is changed instead.
    The blob is the only place of the image that starts with "VRX" followed
    by a Zstandard frame's magic."""
    with open(exe, "rb") as f:
        image = bytearray(f.read())
    at = image.find(b"VRX\x28\xb5\x2f\xfd")
    if at < 0 or image.find(b"VRX\x28\xb5\x2f\xfd", at + 1) >= 0:
        raise SystemExit("no single payload found in %s" % exe)
    image[at + 2:at + 3] = b"Y"
    with open(out, "wb") as f:
        f.write(image)
    return out


def write_blob(path, magic, frame, filler_and_trailer, padding=b""):
    """A blob from its parts, with `padding` between the frame and the filler
    (the launcher never reads beyond the frame) and a correct trailer."""
    head = magic + frame + padding + filler_and_trailer[:2]
    with open(path, "wb") as f:
        f.write(head + struct.pack("<Q", len(head)))


def file_alignment(exe):
    dump = run(["x86_64-w64-mingw32-objdump", "-p", exe], stdout=subprocess.PIPE).stdout.decode()
    match = re.search(r"FileAlignment\s+([0-9a-fA-F]+)", dump)
    return int(match.group(1), 16) if match else None


# --------------------------------------------------------------------------
# 1. Reader
# --------------------------------------------------------------------------

def bench_reader(bench, blob):
    print("== 1. payload reader (host, CPU time of the thread)", flush=True)
    reader = os.path.join(bench.build, "host", "bench", "bench_reader")
    output = run([reader, blob, str(bench.rounds)], stdout=subprocess.PIPE).stdout.decode()
    samples = [values(line) for line in output.splitlines() if line.startswith("round")]
    size = samples[0]["bytes"]

    def ratio(name):
        return median([s[name] / s["raw"] for s in samples])

    raw = median([s["raw"] for s in samples])
    walk = ratio("walk")
    bench.row("1 reader: extraction's reads / raw decode", "%.3f (raw %.0f MiB/s)" % (walk, size / MIB / raw * 1000),
              "<= %.2f" % READER_GOAL, walk <= READER_GOAL)
    for piece in ("2", "8", "32768"):
        name = "read" + piece
        speed = size / MIB / median([s[name] for s in samples]) * 1000
        bench.row("1 reader: %s-byte reads / raw decode" % piece, "%.3f (%.0f MiB/s)" % (ratio(name), speed))

    # The same program built for Windows with the target's zstd: the wall
    # clock under Wine, for the extraction figures that follow.
    output = wine(bench.exe("bench_reader"), windows_path(blob), "2")
    samples = [values(line) for line in output.splitlines() if line.startswith("round")]
    bench.row("1 reader under Wine: raw decode (target zstd)",
              "%.0f MiB/s (walk/raw %.3f)" % (size / MIB / median([s["raw"] for s in samples]) * 1000,
                                                median([s["walk"] / s["raw"] for s in samples])))


# --------------------------------------------------------------------------
# 2, 3. Extraction and its memory
# --------------------------------------------------------------------------

def tree_summary(folder):
    files, total = 0, 0
    for top, _, names in os.walk(folder):
        for name in names:
            files += 1
            total += os.path.getsize(os.path.join(top, name))
    return files, total


def extract_once(bench, blob, target, *options):
    """bench_extract's figures for one extraction of `blob` into a fresh
    `target` (left in place); `options` as bench_extract takes them."""
    remove(target)
    return values(wine(bench.exe("bench_extract"), windows_path(blob), windows_path(target), *options))


def write_once(bench, stream, target):
    """bench_write_plain's milliseconds for writing the tree of the entry
    stream `stream` into a fresh `target`, removed afterwards."""
    remove(target)
    written = values(wine(bench.exe("bench_write_plain"), windows_path(stream), windows_path(target)))
    remove(target)
    return written["write_ms"]


def spread(numbers, form="%.3f"):
    """'median (min-max)' of `numbers`."""
    return (form + " (" + form + "-" + form + ")") % (median(numbers), min(numbers), max(numbers))


def bench_extract(bench, tree, blob, tiny_blob):
    print("== 2. extraction, 3. memory (Wine)", flush=True)
    _, stream = decoded_stream(bench, blob, "typical")
    target = bench.path("extracted")
    expected = tree_summary(tree)
    ratios, extracts, limits, shell32 = [], [], [], []
    for round_number in range(bench.rounds):
        # Extraction, writer, walk, walk, writer, extraction: the subject
        # and its limit have the same mean position in the round. The walk
        # is the same program with the writes dropped: the same decoder,
        # reader and walk, in-process under Wine.
        extract = [extract_once(bench, blob, target)]
        if round_number == 0 and tree_summary(target) != expected:
            raise SystemExit("bench_extract wrote %s, expected %s" % (tree_summary(target), expected))
        write = [write_once(bench, stream, target)]
        walk = [extract_once(bench, blob, target, "--drop-writes") for _ in range(2)]
        write.append(write_once(bench, stream, target))
        extract.append(extract_once(bench, blob, target))
        remove(target)
        extract_ms = median([got["extract_ms"] for got in extract])
        write_ms = median(write)
        walk_ms = median([got["extract_ms"] for got in walk])
        limit = write_ms + walk_ms
        ratio = extract_ms / limit
        shell32.extend(got["shell32_ms"] for got in extract)
        # The launcher decodes ahead on a second thread while it writes, so
        # it may beat the sum of the two, which the limit adds up serially.
        ratios.append(ratio)
        extracts.append(extract_ms)
        limits.append(limit)
        print("  round %d: extract %.0f ms, limit %.0f ms (write %.0f + walk without writes %.0f): %.3f"
              % (round_number + 1, extract_ms, limit, write_ms, walk_ms, ratio), flush=True)
    ratio = median(ratios)
    bench.row("2 extraction / (walk without writes + staged writer)",
              "%s (%.0f ms vs %.0f ms)" % (spread(ratios), median(extracts), median(limits)),
              "<= %.2f" % EXTRACT_GOAL, ratio <= EXTRACT_GOAL)
    bench.row("2 extraction: loading SHELL32 (first {HOME}), not in the ratio", spread(shell32, "%.1f") + " ms")

    # Memory: runs of their own, each sampled every millisecond during the
    # walk; the sampling thread would disturb the timed runs.
    peaks = []
    for _ in range(3):
        peaks.append(extract_once(bench, blob, target, "--sample-memory")["private_max"])
    tiny = []
    for _ in range(3):
        tiny.append(extract_once(bench, tiny_blob, target, "--sample-memory")["private_max"])
    remove(target)
    extra = median(peaks) - median(tiny)
    bench.row("3 memory: peak private (sampled), typical - tiny payload",
              "%.1f MiB (typical %s MiB, tiny %s MiB)"
              % (extra / MIB, spread([p / MIB for p in peaks], "%.1f"), spread([t / MIB for t in tiny], "%.1f")),
              "<= %.0f MiB" % (MEMORY_GOAL / MIB), extra <= MEMORY_GOAL)


# --------------------------------------------------------------------------
# 4. Start-up
# --------------------------------------------------------------------------

def timer_rounds(bench, subjects, runs=5, after=None):
    """Milliseconds per subject and round: rounds of bench_timer, the
    subjects interleaved, in the given order in even rounds and in the
    reverse order in odd ones, so that no subject always runs first or
    last. `subjects` maps a name to (expected exit code, command) or
    (expected exit code, command, runs for this subject); `after`, when
    given, is (subject name, function): the function runs right after that
    subject in every round."""
    times = {name: [] for name in subjects}
    names = list(subjects)
    for round_number in range(bench.rounds):
        for name in (names if round_number % 2 == 0 else names[::-1]):
            subject = subjects[name]
            code, command = subject[0], subject[1]
            count = subject[2] if len(subject) > 2 else runs
            output = wine(bench.exe("bench_timer"), str(count), str(code), *command)
            times[name].append(values(output)["median_ms"])
            if after is not None and after[0] == name:
                after[1]()
    return times


def bench_startup(bench, tiny_blob, launcher, stopped):
    print("== 4. start-up (Wine)", flush=True)
    host = bench.exe("bench_host_app")
    subjects = {
        "host_bare": (0, [windows_path(host), "--none"]),
        "imports_bare": (0, [windows_path(bench.exe("bench_imports"))]),
        # Seconds per run under Wine (see docs/performance.md): fewer runs.
        "launcher_splash": (0, [windows_path(bench.hello_exe)], 1),
        "launcher_stop": (2, [windows_path(stopped)]),
        "host": (0, [windows_path(host), windows_path(bench.hello_dll)]),
        "launcher": (0, [windows_path(launcher)]),
    }
    # The in-process steps, sampled in the same rounds, right after the
    # packed hello's launches, so that they run in the state those ran in:
    # under Wine the first load of the window and shell DLLs costs more
    # when Wine's desktop process has to be started first (see
    # docs/performance.md).
    phases = {}

    def sample_phases():
        for name, value in values(wine(bench.exe("bench_phases"), windows_path(tiny_blob))).items():
            phases.setdefault(name[:-3], []).append(value)

    times = timer_rounds(bench, subjects, after=("launcher", sample_phases))
    ms = {name: median(samples) for name, samples in times.items()}
    ratios = [a / b for a, b in zip(times["launcher"], times["host"])]
    gap = median([a - b for a, b in zip(times["launcher"], times["host"])])
    bench.row("4 start-up: packed hello / plain host", "%s (%.1f ms vs %.1f ms, gap %.1f ms)"
              % (spread(ratios, "%.2f"), ms["launcher"], ms["host"], gap))
    bench.row("4 start-up: with the default splash", spread(times["launcher_splash"], "%.1f") + " ms")
    explain_gap(bench, times, phases)


def explain_gap(bench, times, phases):
    """Splits the start-up gap into measured parts, round by round; keeps
    the breakdown with each part's median and spread over the rounds.

    A launcher run is two processes of the launcher's image where the host
    run is one plain process; both then load the DLL and run it alike.
    The parent's steps up to the payload (role, folder name, the splash
    check) are measured as whole launches: the launcher that stops at its
    header check, less a process with the same imports. The launcher's
    window, COM and shell DLLs are delay-loaded: the extraction's figure
    includes loading SHELL32 (and what it pulls in) for the first
    directory check's {HOME}, which the parent is the first to need.
    What is left of the gap after the parts is a remainder, computed, not
    measured: it takes every part's error too."""
    def each_round(function):
        return [function({name: samples[r] for name, samples in times.items()},
                         {name: samples[r] for name, samples in phases.items()})
                for r in range(bench.rounds)]

    gap = each_round(lambda t, p: t["launcher"] - t["host"])
    imports = each_round(lambda t, p: t["imports_bare"] - t["host_bare"])
    parts = [
        ("a second process: start and exit (plain image)", each_round(lambda t, p: t["host_bare"])),
        ("the launcher's start-up imports, parent", imports),
        ("the launcher's start-up imports, child", imports),
        ("parent: role, folder name, splash check",
         each_round(lambda t, p: t["launcher_stop"] - t["imports_bare"])),
        ("parent: console handler", phases["console_handler"]),
        ("parent: extraction (open, walk, close; loads SHELL32)", phases["extract"]),
        ("parent: child variables and command line", phases["child_command_line"]),
        ("parent: removing the folder", phases["cleanup"]),
        ("child: role decision (own path, parent's image)", phases["role_child"]),
        ("child: folder name", phases["expand_child"]),
        ("child: payload_open and first name", phases["first_entry"]),
    ]
    remainder = [g - sum(samples[r] for _, samples in parts) for r, g in enumerate(gap)]
    parts.append(("not attributed: the gap less the parts (a remainder)", remainder))
    bench.breakdown = [("start-up gap: packed hello - plain host", gap)] + parts
    ms = {name: median(samples) for name, samples in times.items()}
    phase = {name: median(samples) for name, samples in phases.items()}
    bench.note("plain process %.1f ms; with the launcher's imports %.1f ms; launcher stopping at its"
               " header check %.1f ms" % (ms["host_bare"], ms["imports_bare"], ms["launcher_stop"]))
    bench.note("in-process steps before the payload: role %.2f ms, markers %.2f ms, folder name %.2f ms,"
               " splash check %.1f ms (median of samples between rounds)"
               % (phase["role_parent"], phase["prepare_parent"], phase["expand_target"], phase["splash_check"]))
    bench.note("start-up breakdown: medians over %d rounds with min-max; the subjects' order alternates from"
               " round to round; the last line is what the measured parts leave of the gap, not a measurement"
               % bench.rounds)


# --------------------------------------------------------------------------
# 5. Packer
# --------------------------------------------------------------------------

def progress_shown(bench, tree, quiet):
    """What a packing run writes to a terminal (through `script`)."""
    out = bench.path("progress.blob")
    command = shlex.join([bench.pack, "blob"] + (["--quiet"] if quiet else []) +
                         ["--dll", os.path.join(tree, "app.dll"), "--data", os.path.join(tree, "data"), "-o", out])
    shown = run(["script", "-qfec", command, "/dev/null"], stdout=subprocess.PIPE).stdout.decode(errors="replace")
    remove(out)
    return shown


def pack_settings(bench):
    """The packer's default level, window log, job size and worker count,
    printed by a program built from the packer's own header."""
    program = os.path.join(bench.build, "host", "bench", "bench_pack_settings")
    settings = values(run([program], stdout=subprocess.PIPE).stdout.decode())
    return {name: int(value) for name, value in settings.items()}


def pack_against_zstd(bench, settings, dll, data, tar, blob, zst, label):
    """`tolbek-pack blob` of `dll` and `data` against the zstd command on
    `tar` (the same files) with the packer's settings, in rounds; adds the
    row `label` with the ratio's median and min-max."""
    zstd = ["zstd", "-q", "-f", "-%d" % settings["level"], "--zstd=wlog=%d" % settings["window_log"],
            "-T%d" % settings["threads"], "-B%d" % settings["job_size"], tar, "-o", zst]
    packer = [bench.pack, "blob", "--quiet", "--dll", dll, "--data", data, "-o", blob]
    ratios, cpu_ratios, packs, zstds = [], [], [], []
    for round_number in range(bench.rounds):
        # The packer, zstd, zstd, the packer: both have the same mean
        # position in the round, so a machine that slows down or speeds up
        # meanwhile shifts them alike.
        remove(blob)
        runs = [timed_with_cpu(packer), timed_with_cpu(zstd), timed_with_cpu(zstd), timed_with_cpu(packer)]
        pack, pack_cpu = [(a + b) / 2 for a, b in zip(runs[0], runs[3])]
        baseline, baseline_cpu = [(a + b) / 2 for a, b in zip(runs[1], runs[2])]
        ratios.append(pack / baseline)
        cpu_ratios.append(pack_cpu / baseline_cpu)
        packs.append(pack)
        zstds.append(baseline)
        print("  round %d: tolbek-pack %.0f ms (CPU %.0f), zstd %.0f ms (CPU %.0f)"
              % (round_number + 1, pack, pack_cpu, baseline, baseline_cpu), flush=True)
    ratio = median(ratios)
    bench.row(label, "%s (%.0f ms vs %.0f ms; CPU %s)"
              % (spread(ratios), median(packs), median(zstds), spread(cpu_ratios)),
              "<= %.2f" % PACK_TIME_GOAL, ratio <= PACK_TIME_GOAL)


def small_files_pack_input(bench):
    """The launch benchmark's 20,000 small files as --data, a 1 KiB DLL
    that the packer accepts, and a tar of both for zstd; (dll, data, tar)."""
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    import make_typical_tree
    name, _, files, folders, total = LAUNCH_TREES[1]
    data = launch_tree(bench, name, files, folders, total)
    folder = bench.path("small_pack")
    os.makedirs(folder, exist_ok=True)
    dll = os.path.join(folder, "app.dll")
    with open(dll, "wb") as f:
        f.write(make_typical_tree.dll_headers())
    tar = bench.path("small_pack.tar")
    stamp = bench.path("small_pack.stamp")
    key = open(bench.path(name + ".stamp")).read()
    if not (os.path.exists(stamp) and open(stamp).read() == key and os.path.exists(tar)):
        remove(tar)
        run(["tar", "--sort=name", "-cf", tar, "-C", folder, "app.dll", "-C", os.path.dirname(data),
             os.path.basename(data)])
        with open(stamp, "w") as f:
            f.write(key)
    return dll, data, tar


def bench_pack(bench, tree):
    print("== 5. packer (host)", flush=True)
    blob = bench.path("typical.blob")
    zst = bench.path("typical.tar.zst")
    tar = bench.path("typical.tar")
    settings = pack_settings(bench)
    bench.note("packer settings given to zstd: level %(level)d, window log %(window_log)d, job size %(job_size)d,"
               " %(threads)d threads" % settings)
    pack_against_zstd(bench, settings, os.path.join(tree, "app.dll"), os.path.join(tree, "data"), tar, blob, zst,
                      "5 packer: tolbek-pack blob / zstd of a tar")
    print("  20,000 small files:", flush=True)
    small_dll, small_data, small_tar = small_files_pack_input(bench)
    pack_against_zstd(bench, settings, small_dll, small_data, small_tar, bench.path("small_pack.blob"),
                      bench.path("small_pack.tar.zst"), "5 packer: 20,000 small files, blob / zstd of a tar")
    remove(bench.path("small_pack.blob"))
    remove(bench.path("small_pack.tar.zst"))
    size = os.path.getsize(blob) / os.path.getsize(zst) - 1
    bench.row("5 packer: blob size vs zstd output", "%+.3f%% (%d vs %d bytes)"
              % (100 * size, os.path.getsize(blob), os.path.getsize(zst)),
              "within %.1f%%" % (100 * PACK_SIZE_GOAL), abs(size) <= PACK_SIZE_GOAL)

    on_terminal = progress_shown(bench, tree, quiet=False)
    quiet_terminal = progress_shown(bench, tree, quiet=True)
    piped = run([bench.pack, "blob", "--dll", os.path.join(tree, "app.dll"), "--data", os.path.join(tree, "data"),
                 "-o", bench.path("progress.blob")], stderr=subprocess.PIPE).stderr.decode(errors="replace")
    remove(bench.path("progress.blob"))
    drawn = all(word in on_terminal for word in ("files ", "MiB/s", "ratio", "left"))
    bench.row("5 packer: progress on a terminal only", "drawn %s, --quiet %d bytes, pipe %d bytes"
              % ("yes" if drawn else "no", len(quiet_terminal), len(piped)),
              "drawn; else silent", drawn and not quiet_terminal and not piped)
    lines = [line for line in re.split(r"\r|\n", on_terminal) if "files " in line]
    if lines:
        bench.note("progress line: " + re.sub(r"\x1b\[K", "", lines[len(lines) // 2]).strip())
    return blob


def bench_build(bench, tree):
    """`build` (payload and launcher) against `blob` (payload alone) on the
    typical tree: what writing the launcher image costs on top of
    compressing."""
    print("== 7. build / blob (host)", flush=True)
    inputs = ["--quiet", "--dll", os.path.join(tree, "app.dll"), "--data", os.path.join(tree, "data")]
    exe = bench.path("typical_build.exe")
    blob = bench.path("typical_build.blob")
    build = [bench.pack, "build", "--kit", bench.kit] + inputs + ["-o", exe]
    only_blob = [bench.pack, "blob"] + inputs + ["-o", blob]
    ratios, cpu_ratios, builds, blobs = [], [], [], []
    for round_number in range(bench.rounds):
        # Mirrored: build, blob, blob, build.
        runs = [timed_with_cpu(build), timed_with_cpu(only_blob), timed_with_cpu(only_blob), timed_with_cpu(build)]
        (built, built_cpu), (blobbed, blobbed_cpu) = [[(a + b) / 2 for a, b in zip(x, y)]
                                                       for x, y in ((runs[0], runs[3]), (runs[1], runs[2]))]
        ratios.append(built / blobbed)
        cpu_ratios.append(built_cpu / blobbed_cpu)
        builds.append(built)
        blobs.append(blobbed)
        print("  round %d: build %.0f ms (CPU %.0f), blob %.0f ms (CPU %.0f)"
              % (round_number + 1, built, built_cpu, blobbed, blobbed_cpu), flush=True)
    ratio = median(ratios)
    bench.row("7 packer: build / blob, typical tree", "%.3f (%.0f ms vs %.0f ms; CPU %.3f; launcher %.1f MiB)"
              % (ratio, median(builds), median(blobs), median(cpu_ratios), os.path.getsize(exe) / MIB),
              "<= %.2f" % BUILD_TIME_GOAL, ratio <= BUILD_TIME_GOAL)
    remove(exe)
    remove(blob)


# --------------------------------------------------------------------------
# 6. Large image
# --------------------------------------------------------------------------

def bench_image(bench, tiny_blob, launcher, stopped):
    print("== 6. large-image start-up (Wine)", flush=True)
    magic, frame, tail = split_blob(tiny_blob)
    padding = random.Random(6).randbytes(LARGE_IMAGE_FILLER)
    subjects = {}
    for kind, code in (("run", 0), ("stop", 2)):
        blob = bench.path("large_%s.blob" % kind)
        write_blob(blob, magic, frame, tail, padding)
        packed = link(bench, blob, bench.path("large_%s_0x1000.exe" % kind))
        if kind == "stop":
            with_wrong_magic(packed, packed)
        realigned(packed, bench.path("large_%s_0x200.exe" % kind), 0x200)
        for alignment in ("0x1000", "0x200"):
            exe = bench.path("large_%s_%s.exe" % (kind, alignment))
            if file_alignment(exe) != int(alignment, 16):
                raise SystemExit("%s: file alignment is not %s" % (exe, alignment))
            subjects["%s %s" % (kind, alignment)] = (code, [windows_path(exe)])
        remove(blob)
    subjects["run small"] = (0, [windows_path(launcher)])
    subjects["stop small"] = (2, [windows_path(stopped)])
    times = timer_rounds(bench, subjects, runs=3)
    ms = {name: median(samples) for name, samples in times.items()}
    for kind in ("run", "stop"):
        for alignment in ("0x1000", "0x200"):
            remove(bench.path("large_%s_%s.exe" % (kind, alignment)))
    for kind, what in (("stop", "one start (parent alone)"), ("run", "parent + child, whole run")):
        bench.row("6 %s MiB image, %s" % (LARGE_IMAGE_FILLER // MIB, what),
                  "0x1000: %.0f ms, 0x200: %.0f ms (small image %.0f ms)"
                  % (ms[kind + " 0x1000"], ms[kind + " 0x200"], ms[kind + " small"]),
                  "0x1000 faster", ms[kind + " 0x1000"] <= ms[kind + " 0x200"])


# --------------------------------------------------------------------------
# Table
# --------------------------------------------------------------------------

# --------------------------------------------------------------------------
# The whole launch, from start to exit, and the removal alone
# --------------------------------------------------------------------------

WHOLE_LAUNCH_GOAL = 1.15
REMOVAL_GOAL = 1.2
# (name, label, files, folders, total bytes)
LAUNCH_TREES = [("launch_large", "2000 files / 128 MiB", 2000, 150, 128 * MIB),
                ("launch_small", "20,000 small files", 20000, 150, 40 * MIB)]


def launch_tree(bench, name, files, folders, total):
    """A tree of `files` files of equal size in `folders` folders, up to
    three levels deep, a quarter of each 64 KiB random and the rest text;
    generated once per shape and scale."""
    files = max(1, int(files * bench.scale))
    total = max(files, int(total * bench.scale))
    tree = bench.path(name)
    stamp = bench.path(name + ".stamp")
    key = "files=%d folders=%d total=%d" % (files, folders, total)
    if os.path.exists(stamp) and open(stamp).read() == key:
        return tree
    remove(tree)
    rng = random.Random(name)
    text = b"the launcher writes every entry in 32 KiB pieces; " * 4
    paths = []
    for index in range(folders):
        parts = ["f%03d" % index]
        if index % 3:
            parts.insert(0, "g%02d" % (index % 7))
        if index % 5 == 0:
            parts.insert(0, "h%d" % (index % 4))
        paths.append(os.path.join(tree, *parts))
    size = total // files
    for index in range(files):
        folder = paths[index % folders]
        os.makedirs(folder, exist_ok=True)
        body = bytearray()
        while len(body) < size:
            piece = min(65536, size - len(body))
            body += rng.randbytes(piece // 4)
            body += (text * (piece // len(text) + 1))[: piece - piece // 4]
        with open(os.path.join(folder, "file%05d.bin" % index), "wb") as f:
            f.write(body)
    with open(stamp, "w") as f:
        f.write(key)
    return tree


def kept_home(name):
    """(host path, Windows path) of a kept folder `name` where the launcher
    trusts one: below the Wine prefix's drive C:, whose folders above it
    only the user may change. Beside the benchmark data it would lie below
    the checkout's folders, and one that anybody may write (/tmp, say)
    makes every start fall back to a per-run folder in {TEMP}."""
    host = os.path.join(os.environ["WINEPREFIX"], "drive_c", "tolbek-bench", name)
    os.makedirs(os.path.dirname(host), mode=0o755, exist_ok=True)
    return host, "C:\\tolbek-bench\\" + name


def require_kept(folder, launcher):
    """Stops the run when `launcher`'s start made no kept folder: its rows
    would time per-run extractions instead."""
    if not os.path.isdir(folder):
        raise SystemExit("%s made no kept folder %s: a folder above it is not trusted"
                         % (os.path.basename(launcher), folder))


def whole_launch_once(bench, launcher, temp):
    os.makedirs(temp, exist_ok=True)
    return values(wine(bench.exe("bench_launch"), windows_path(launcher), windows_path(temp)))


def removal_once(bench, stream, target, how):
    """Writes the tree of `stream` into `target` with bench_write_plain and
    removes it with bench_remove's `how`; (write ms, removal ms)."""
    remove(target)
    written = values(wine(bench.exe("bench_write_plain"), windows_path(stream), windows_path(target)))
    removed = values(wine(bench.exe("bench_remove"), how, windows_path(target)))
    return written["write_ms"], removed[how + "_ms"]


def decode_once(bench, blob):
    """The decoder alone under Wine, in-process: bench_reader's raw loop."""
    output = wine(bench.exe("bench_reader"), windows_path(blob), "1")
    return float(re.search(r"raw=([0-9.]+)", output).group(1))


def bench_whole_launch(bench):
    """Per tree and round, mirrored: launch; plain writes + plain walk;
    decode; plain writes + the launcher's walk; launch. The limit of a
    launch is decode + plain writes + plain walk of the same round."""
    print("== whole launch, start to exit, and the removal alone (Wine)", flush=True)
    clock_dll = os.path.join(bench.win, "clock_app.dll")
    temp = bench.path("launch_temp")
    target = bench.path("launch_target")
    for name, label, files, folders, total in LAUNCH_TREES:
        tree = launch_tree(bench, name, files, folders, total)
        blob = bench.path(name + ".blob")
        run([bench.pack, "blob", "--quiet", "--dll", clock_dll, "--data", tree, "-o", blob])
        launcher = link(bench, blob, bench.path(name + ".exe"))
        _, stream = decoded_stream(bench, blob, name)
        launches, limits, ratios, walks, plains, removal_ratios = [], [], [], [], [], []
        phases = {}
        for _ in range(bench.rounds):
            runs = [whole_launch_once(bench, launcher, temp)]
            write_a, plain = removal_once(bench, stream, target, "plain")
            decode = decode_once(bench, blob)
            write_b, walk = removal_once(bench, stream, target, "walk")
            runs.append(whole_launch_once(bench, launcher, temp))
            limit = decode + (write_a + write_b) / 2 + plain
            for one in runs:
                launches.append(one["whole_ms"])
                ratios.append(one["whole_ms"] / limit)
                for phase in ("extraction_ms", "child_start_ms", "application_ms", "removal_ms"):
                    phases.setdefault(phase, []).append(one[phase])
            limits.append(limit)
            walks.append(walk)
            plains.append(plain)
            removal_ratios.append(walk / plain)
        ratio = median(ratios)
        bench.row("whole launch, %s (x limit)" % label, spread(ratios, "%.2f"), "<= %.2f" % WHOLE_LAUNCH_GOAL,
                  ratio <= WHOLE_LAUNCH_GOAL)
        removal_ratio = median(removal_ratios)
        bench.row("removal alone, %s (x plain walk)" % label, spread(removal_ratios, "%.2f"), "<= %.2f" % REMOVAL_GOAL,
                  removal_ratio <= REMOVAL_GOAL)
        bench.note("whole launch, %s: %s ms; limit %s ms" % (label, spread(launches, "%.0f"), spread(limits, "%.0f")))
        bench.note("  phases (ms): " + ", ".join("%s %s" % (phase[:-3], spread(values_, "%.0f"))
                                                 for phase, values_ in phases.items()))
        bench.note("  removal alone: walk %s ms, plain walk %s ms" % (spread(walks, "%.0f"), spread(plains, "%.0f")))
    remove(temp)
    remove(target)


# --------------------------------------------------------------------------
# A kept extraction folder (--target-dir without a per-run token)
# --------------------------------------------------------------------------

KEPT_LATER_GOAL = 1.2
KEPT_FIRST_GOAL = 1.1


def kept_launcher(bench, blob, out):
    """A launcher around `blob` whose folder is kept outside TEMP, so that
    bench_launch finds its TEMP empty; (launcher, host path of the kept
    folder)."""
    folder, template = kept_home("kept_" + os.path.basename(out)[:-4])
    run([bench.pack, "link", "--kit", bench.kit, "--quiet", "--no-splash", "--target-dir", template,
         "--blob", blob, "-o", out])
    return out, folder


def bench_kept(bench):
    """Per round, mirrored: first start (empty folder), later start, the
    DLL alone, today's launch; today's launch; the DLL alone, later start.
    A later start is measured against the same application packed with only
    its DLL; the first start against today's launch minus its removal."""
    print("== kept extraction folder: first and later starts (Wine)", flush=True)
    clock_dll = os.path.join(bench.win, "clock_app.dll")
    temp = bench.path("kept_temp")
    name, label, files, folders, total = LAUNCH_TREES[0]
    tree = launch_tree(bench, name, files, folders, total)
    blob = bench.path(name + ".blob")
    run([bench.pack, "blob", "--quiet", "--dll", clock_dll, "--data", tree, "-o", blob])
    today = link(bench, blob, bench.path(name + ".exe"))
    kept, kept_folder = kept_launcher(bench, blob, bench.path(name + "_kept.exe"))
    dll_blob = bench.path("clock_only.blob")
    run([bench.pack, "blob", "--quiet", "--dll", clock_dll, "-o", dll_blob])
    dll_only = link(bench, dll_blob, bench.path("clock_only.exe"))

    def launch(launcher):
        return whole_launch_once(bench, launcher, temp)

    later_ratios, first_ratios, figures = [], [], {}
    for _ in range(bench.rounds):
        remove(kept_folder)
        first = launch(kept)
        require_kept(kept_folder, kept)
        later = [launch(kept)]
        alone = [launch(dll_only)]
        todays = [launch(today), launch(today)]
        alone.append(launch(dll_only))
        later.append(launch(kept))
        for a, b in zip(later, alone):
            later_ratios.append(a["whole_ms"] / b["whole_ms"])
        limit = median([one["whole_ms"] - one["removal_ms"] for one in todays])
        first_ratios.append(first["whole_ms"] / limit)
        for key, value in (("first", first["whole_ms"]), ("later", median([x["whole_ms"] for x in later])),
                           ("dll alone", median([x["whole_ms"] for x in alone])), ("today minus removal", limit)):
            figures.setdefault(key, []).append(value)
    bench.row("kept folder, later start, %s (x DLL alone)" % label, spread(later_ratios, "%.2f"),
              "<= %.2f" % KEPT_LATER_GOAL, median(later_ratios) <= KEPT_LATER_GOAL)
    bench.row("kept folder, first start, %s (x today minus removal)" % label, spread(first_ratios, "%.2f"),
              "<= %.2f" % KEPT_FIRST_GOAL, median(first_ratios) <= KEPT_FIRST_GOAL)
    bench.note("kept folder, %s (ms): " % label + ", ".join("%s %s" % (key, spread(values_, "%.0f"))
                                                             for key, values_ in figures.items()))
    remove(kept_folder)
    remove(temp)


# --------------------------------------------------------------------------
# Older versions removed (--keep-versions)
# --------------------------------------------------------------------------

VERSIONS_GOAL = 1.05


def version_launcher(bench, blob, version, out):
    """A launcher around `blob` of `version` whose kept folder
    app-<version> lies in versions_bench (kept_home), keeping one version."""
    _, versions = kept_home("versions_bench")
    run([bench.pack, "link", "--kit", bench.kit, "--quiet", "--no-splash", "--version", version,
         "--target-dir", versions + "\\app-{VERSION}", "--keep-versions", "1",
         "--blob", blob, "-o", out])
    return out


def bench_versions(bench):
    """A later start of version 2 whose sweep removes version 1's kept
    folder (the large tree) against the same start with nothing to remove,
    per round mirrored: removes, nothing, nothing, removes. The figure is
    the start, from CreateProcessW to run_code; the whole launch is shown
    beside it. Version 1's folder is put back from a copy made once; what a
    stopped removal left is cleared before a start with nothing to remove.
    A start whose older folder is still there counts as a failure."""
    print("== older versions: a start that removes one against one with nothing to remove (Wine)", flush=True)
    clock_dll = os.path.join(bench.win, "clock_app.dll")
    temp = bench.path("versions_temp")
    name, label, files, folders, total = LAUNCH_TREES[0]
    tree = launch_tree(bench, name, files, folders, total)
    old_blob, new_blob = bench.path(name + ".blob"), bench.path(name + "_level1.blob")
    run([bench.pack, "blob", "--quiet", "--dll", clock_dll, "--data", tree, "-o", old_blob])
    # Another compression level: the same files, another payload.
    run([bench.pack, "blob", "--quiet", "--level", "1", "--dll", clock_dll, "--data", tree, "-o", new_blob])
    old = version_launcher(bench, old_blob, "1.0.0.1", bench.path("version_old.exe"))
    new = version_launcher(bench, new_blob, "1.0.0.2", bench.path("version_new.exe"))
    versions, _ = kept_home("versions_bench")
    old_folder, saved = os.path.join(versions, "app-1.0.0.1"), bench.path("versions_saved_old")
    remove(versions)
    remove(saved)
    whole_launch_once(bench, old, temp)
    require_kept(old_folder, old)
    shutil.copytree(old_folder, saved, symlinks=True)
    whole_launch_once(bench, new, temp)
    require_kept(os.path.join(versions, "app-1.0.0.2"), new)

    def clear_others():
        for entry in os.listdir(versions):
            if entry != "app-1.0.0.2":
                remove(os.path.join(versions, entry))

    def removing():
        clear_others()
        shutil.copytree(saved, old_folder, symlinks=True)
        result = whole_launch_once(bench, new, temp)
        removed = not os.path.exists(old_folder)
        return result, removed

    def nothing():
        clear_others()
        return whole_launch_once(bench, new, temp)

    def start_ms(result):
        """From CreateProcessW to run_code: the start the user waits for."""
        return result["extraction_ms"] + result["child_start_ms"]

    ratios, whole_ratios, figures, missed = [], [], {}, 0
    for _ in range(bench.rounds):
        first, removed_first = removing()
        plain = [nothing(), nothing()]
        second, removed_second = removing()
        missed += (not removed_first) + (not removed_second)
        for a, b in zip([first, second], plain):
            ratios.append(start_ms(a) / start_ms(b))
            whole_ratios.append(a["whole_ms"] / b["whole_ms"])
        for key, runs in (("removes", [first, second]), ("nothing", plain)):
            figures.setdefault(key + " start", []).extend(start_ms(x) for x in runs)
            figures.setdefault(key + " whole", []).extend(x["whole_ms"] for x in runs)
    bench.row("older version removed, start to run_code, %s (x nothing to remove)" % label, spread(ratios, "%.3f"),
              "<= %.2f" % VERSIONS_GOAL, median(ratios) <= VERSIONS_GOAL and missed == 0)
    bench.row("older version removed, whole launch, %s (x nothing to remove)" % label,
              spread(whole_ratios, "%.3f"))
    bench.note("older versions, %s (ms): " % label + ", ".join("%s %s" % (key, spread(values_, "%.0f"))
                                                                for key, values_ in figures.items())
               + ("; %d starts did not take the older folder" % missed if missed else ""))
    remove(versions)
    remove(saved)
    remove(temp)


# --------------------------------------------------------------------------
# A payload outside the image
# --------------------------------------------------------------------------

OUTSIDE_GOAL = 1.05
# The large payload: random bytes do not compress, so the blob is as large
# as the tree and takes the launcher past what an image may hold.
BIG_PAYLOAD = int(2.5 * 1024 * MIB)
BIG_FILES = 40


def bench_outside(bench):
    """The extraction phase of one tree's launcher with the payload inside
    the image and the same launcher forced outside (--payload-outside), per
    round mirrored: inside, outside, outside, inside."""
    print("== payload outside the image: extraction phase against inside (Wine)", flush=True)
    clock_dll = os.path.join(bench.win, "clock_app.dll")
    temp = bench.path("outside_temp")
    name, label, files, folders, total = LAUNCH_TREES[0]
    tree = launch_tree(bench, name, files, folders, total)
    blob = bench.path(name + ".blob")
    run([bench.pack, "blob", "--quiet", "--dll", clock_dll, "--data", tree, "-o", blob])
    inside = link(bench, blob, bench.path(name + ".exe"))
    outside = bench.path(name + "_outside.exe")
    run([bench.pack, "link", "--kit", bench.kit, "--quiet", "--no-splash", "--payload-outside", "--blob", blob,
         "-o", outside])
    ratios, figures = [], {"inside": [], "outside": []}
    for _ in range(bench.rounds):
        ins = [whole_launch_once(bench, inside, temp)]
        outs = [whole_launch_once(bench, outside, temp), whole_launch_once(bench, outside, temp)]
        ins.append(whole_launch_once(bench, inside, temp))
        for a, b in zip(outs, ins):
            ratios.append(a["extraction_ms"] / b["extraction_ms"])
        figures["inside"] += [one["extraction_ms"] for one in ins]
        figures["outside"] += [one["extraction_ms"] for one in outs]
    bench.row("extraction, payload outside, %s (x inside)" % label, spread(ratios, "%.3f"),
              "<= %.2f" % OUTSIDE_GOAL, median(ratios) <= OUTSIDE_GOAL)
    bench.note("extraction phase, %s (ms): " % label + ", ".join("%s %s" % (key, spread(values_, "%.0f"))
                                                                for key, values_ in figures.items()))
    remove(temp)


# --------------------------------------------------------------------------
# Program mode (--exe): a program the launcher starts as its child
# --------------------------------------------------------------------------

PROGRAM_KEPT_GOAL = 1.1
PROGRAM_FIRST_GOAL = 1.15


def program_launcher(bench, out, extra=()):
    """Packs bench/clock_program.cpp's program with `extra` into a console
    launcher without splash."""
    program = bench.exe("clock_program")
    run([bench.pack, "build", "--kit", bench.kit, "--quiet", "--console", "--exe", program] + list(extra) +
        ["-o", out])
    return out


def bench_program_kept(bench):
    """Later starts of the clock program packed with a kept folder and
    nothing else, against a direct start of the program extracted there plus
    one bare process start (bench_host_app --none): the launcher's own
    process stays to pass the exit code on. Subjects interleaved in
    bench_timer rounds (whole start to exit)."""
    print("== program mode: later starts from a kept folder (Wine)", flush=True)
    folder, template = kept_home("kept_program")
    remove(folder)
    launcher = program_launcher(bench, bench.path("program_kept.exe"), ["--target-dir", template])
    # The first start extracts; every start after it is a later one.
    wine(bench.exe("bench_timer"), "1", "0", windows_path(launcher))
    require_kept(folder, launcher)
    extracted = os.path.join(folder, "clock_program.exe")
    if not os.path.isfile(extracted):
        raise SystemExit("the kept folder holds no %s" % extracted)
    subjects = {
        "later start": (0, [windows_path(launcher)]),
        "program directly": (0, [windows_path(extracted)]),
        "bare process": (0, [windows_path(bench.exe("bench_host_app")), "--none"]),
    }
    # Each start takes tens of milliseconds: eleven per subject and round,
    # so that one start disturbed by other work moves no median.
    times = timer_rounds(bench, subjects, runs=11)
    ratios = [later / (direct + bare) for later, direct, bare in
              zip(times["later start"], times["program directly"], times["bare process"])]
    bench.row("program, later starts, kept folder (x direct start + bare process)", spread(ratios, "%.2f"),
              "<= %.2f" % PROGRAM_KEPT_GOAL, median(ratios) <= PROGRAM_KEPT_GOAL)
    bench.note("program, later starts (ms): " + ", ".join("%s %s" % (name, spread(samples, "%.1f"))
                                                         for name, samples in times.items()))
    remove(folder)


def bench_program_first(bench):
    """A first start of the clock program packed with the 2000-file,
    128 MiB tree (the default per-run folder: extraction, the program, the
    removal), against the limit of the DLL launcher's whole-launch row for
    the same tree: decode + plain writes + plain removal walk, measured in
    the same round. The DLL launcher of that row runs in the same rounds,
    for comparison. Per round, mirrored: program, DLL launcher, plain
    writes + plain walk, decode, plain writes + plain walk, DLL launcher,
    program."""
    print("== program mode: first start with the 2000-file tree (Wine)", flush=True)
    clock_dll = os.path.join(bench.win, "clock_app.dll")
    temp = bench.path("program_temp")
    target = bench.path("program_target")
    name, label, files, folders, total = LAUNCH_TREES[0]
    tree = launch_tree(bench, name, files, folders, total)
    blob = bench.path(name + ".blob")
    run([bench.pack, "blob", "--quiet", "--dll", clock_dll, "--data", tree, "-o", blob])
    dll_launcher = link(bench, blob, bench.path(name + ".exe"))
    program = program_launcher(bench, bench.path(name + "_program.exe"), ["--data", tree])
    _, stream = decoded_stream(bench, blob, name)
    ratios, dll_ratios, figures, phases = [], [], {}, {}
    for _ in range(bench.rounds):
        programs = [whole_launch_once(bench, program, temp)]
        dlls = [whole_launch_once(bench, dll_launcher, temp)]
        write_a, plain_a = removal_once(bench, stream, target, "plain")
        decode = decode_once(bench, blob)
        write_b, plain_b = removal_once(bench, stream, target, "plain")
        dlls.append(whole_launch_once(bench, dll_launcher, temp))
        programs.append(whole_launch_once(bench, program, temp))
        limit = decode + (write_a + write_b) / 2 + (plain_a + plain_b) / 2
        for one in programs:
            ratios.append(one["whole_ms"] / limit)
            for phase in ("extraction_ms", "child_start_ms", "removal_ms"):
                phases.setdefault(phase, []).append(one[phase])
        dll_ratios.extend(one["whole_ms"] / limit for one in dlls)
        for key, value in (("program", median([one["whole_ms"] for one in programs])),
                           ("DLL launcher", median([one["whole_ms"] for one in dlls])), ("limit", limit)):
            figures.setdefault(key, []).append(value)
    bench.row("program, first start, %s (x limit of the DLL row)" % label, spread(ratios, "%.2f"),
              "<= %.2f" % PROGRAM_FIRST_GOAL, median(ratios) <= PROGRAM_FIRST_GOAL)
    bench.note("program, first start, %s (ms): " % label + ", ".join(
        "%s %s" % (key, spread(values_, "%.0f")) for key, values_ in figures.items()) +
        "; the DLL launcher in the same rounds: %s x limit" % spread(dll_ratios, "%.2f"))
    bench.note("  program phases (ms): " + ", ".join("%s %s" % (phase[:-3], spread(values_, "%.0f"))
                                                     for phase, values_ in phases.items()))
    remove(temp)
    remove(target)


def bench_big(bench):
    """Packs a tree of about 2.5 GiB of random files at level 1 (its blob
    goes outside the image by its size), starts the launcher once with a
    kept folder beside it and compares every extracted file with its
    source. Not a ratio: it passes when the launcher is written outside,
    runs and every file matches."""
    print("== a 2.5 GiB payload: pack, start, check every file (Wine)", flush=True)
    clock_dll = os.path.join(bench.win, "clock_app.dll")
    tree = bench.path("big_tree")
    stamp = bench.path("big_tree.stamp")
    key = "bytes=%d files=%d" % (BIG_PAYLOAD, BIG_FILES)
    if not (os.path.exists(stamp) and open(stamp).read() == key):
        remove(tree)
        os.makedirs(tree)
        for index in range(BIG_FILES):
            with open(os.path.join(tree, "part%02d.bin" % index), "wb") as f:
                left = BIG_PAYLOAD // BIG_FILES
                while left:
                    piece = min(left, 64 * MIB)
                    f.write(os.urandom(piece))
                    left -= piece
        with open(stamp, "w") as f:
            f.write(key)
    launcher = bench.path("big.exe")
    kept, template = kept_home("big_kept")
    remove(kept)
    start = time.perf_counter()
    run([bench.pack, "build", "--kit", bench.kit, "--quiet", "--no-splash", "--level", "1", "--dll", clock_dll,
         "--data", tree, "--target-dir", template, "-o", launcher])
    pack_s = time.perf_counter() - start
    with open(launcher, "rb") as f:
        head = f.read(4096)
    (pe,) = struct.unpack_from("<I", head, 0x3C)
    (image_size,) = struct.unpack_from("<I", head, pe + 24 + 56)
    start = time.perf_counter()
    temp = bench.path("big_temp")
    whole = whole_launch_once(bench, launcher, temp)
    start_s = time.perf_counter() - start
    checked, wrong = 0, []
    for name in sorted(os.listdir(tree)):
        source, copy = os.path.join(tree, name), os.path.join(kept, name)
        same = os.path.exists(copy) and os.path.getsize(copy) == os.path.getsize(source)
        if same:
            with open(source, "rb") as a, open(copy, "rb") as b:
                while same:
                    x, y = a.read(16 * MIB), b.read(16 * MIB)
                    same = x == y
                    if not x:
                        break
        checked += 1
        if not same:
            wrong.append(name)
    size = os.path.getsize(launcher)
    passed = not wrong and image_size < 0x80000000 and size > 0x80000000
    bench.row("2.5 GiB payload at level 1: packed, started, every file checked", "%d files, %d wrong" %
              (checked, len(wrong)), "all match", passed)
    bench.note("2.5 GiB payload: launcher %.2f GiB (SizeOfImage %d KiB), packed in %.1f s, started and "
               "extracted in %.1f s (extraction phase %.0f ms)" % (size / 1024 / MIB, image_size // 1024, pack_s,
                                                                    start_s, whole["extraction_ms"]))
    remove(kept)
    remove(temp)
    remove(launcher)


def print_table(bench):
    widths = [max(len(row[i]) for row in bench.rows + [("benchmark", "figure", "goal", "result")])
              for i in range(4)]
    line = "  ".join("%-*s" for _ in widths)
    print()
    print(line % (widths[0], "benchmark", widths[1], "figure", widths[2], "goal", widths[3], "result"))
    print("  ".join("-" * w for w in widths))
    for row in bench.rows:
        print(line % (widths[0], row[0], widths[1], row[1], widths[2], row[2], widths[3], row[3]))
    if bench.breakdown:
        print()
        print("%-56s %8s    %s" % ("start-up part", "median", "min-max over the rounds"))
        for name, samples in bench.breakdown:
            print("%-56s %8.2f ms (%.2f-%.2f)" % (name, median(samples), min(samples), max(samples)))
    print()
    for text in bench.notes:
        print(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", default="reader,extract,startup,pack,image,build,launch,kept,outside,versions,"
                        "program_kept,program_first")
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args()
    bench = Bench(args.build, args.rounds, args.scale)
    only = set(args.only.split(","))

    tree = typical_tree(bench)
    blob = bench.path("typical.blob")
    if "pack" in only:
        blob = bench_pack(bench, tree)
    else:
        pack_blob(bench, tree, blob)
    if "build" in only:
        bench_build(bench, tree)
    tiny_blob = hello_blob(bench)
    if "reader" in only:
        bench_reader(bench, blob)
    if "extract" in only:
        bench_extract(bench, tree, blob, tiny_blob)
    if "startup" in only or "image" in only:
        # The packed hello without splash, and the same launcher with a
        # wrong magic: it ends right after its start ("couldn't find
        # attached data header", status 2).
        launcher = link(bench, tiny_blob, bench.path("hello_nosplash.exe"))
        stopped = with_wrong_magic(launcher, bench.path("hello_badmagic.exe"))
        if "startup" in only:
            bench_startup(bench, tiny_blob, launcher, stopped)
        if "image" in only:
            bench_image(bench, tiny_blob, launcher, stopped)
    if "launch" in only:
        bench_whole_launch(bench)
    if "kept" in only:
        bench_kept(bench)
    if "outside" in only:
        bench_outside(bench)
    if "versions" in only:
        bench_versions(bench)
    if "program_kept" in only:
        bench_program_kept(bench)
    if "program_first" in only:
        bench_program_first(bench)
    if "big" in only:
        bench_big(bench)
    print_table(bench)
    return 0 if all(row[3] != "FAIL" for row in bench.rows) else 1


if __name__ == "__main__":
    sys.exit(main())

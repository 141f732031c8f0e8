#!/usr/bin/env bash
# Runs every benchmark and prints one table with the goals and PASS/FAIL:
# the payload reader, the parent's extraction and its memory, start-up,
# the packer, and start-up with a large image (docs/performance.md tells
# what each one compares). Builds first (scripts/build.sh); the benchmark
# data is generated once into $TOLBEK_BUILD_DIR/bench-data and reused.
#
#   scripts/bench.sh [--rounds N] [--only reader,extract,startup,pack,image,build,launch,kept,outside,
#                                         versions,program_kept,program_first,big]
#
# `versions` compares a start that removes an older version's kept folder
# with one that has nothing to remove. `program_kept` and `program_first`
# measure program mode (--exe): later starts from a kept folder against a
# direct start of the program plus a bare process, and a first start with
# the 2000-file tree against the DLL launcher's whole-launch limit.
# `outside` compares the extraction phase with the payload outside the
# image against inside; `big` (only when named: about 8 GiB of disk) packs
# a 2.5 GiB payload at level 1, starts it and checks every file.
#
# Exit status 0 when every goal is met. Takes about five minutes on two
# cores; not part of scripts/test.sh.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${TOLBEK_BUILD_DIR:-$ROOT/build}

bash "$ROOT/scripts/build.sh"
# shellcheck source=scripts/wine-env.sh
. "$ROOT/scripts/wine-env.sh"
exec python3 "$ROOT/bench/run_benchmarks.py" --build "$BUILD" "$@"

#!/usr/bin/env bash
# Builds the native libFuzzer targets (tests/fuzz, clang with ASan and UBSan)
# into $TOLBEK_BUILD_DIR/fuzz, replays the committed inputs and fuzzes.
#
#   scripts/fuzz.sh --smoke      CI: build, replay tests/fuzz/corpus and
#                                tests/fuzz/regressions, then fuzz each
#                                target for a few seconds (under a minute
#                                in all); fails on any finding
#   scripts/fuzz.sh [SECONDS]    a longer run: the same, then SECONDS per
#                                target (default 600), one job per core
#
# TOLBEK_FUZZ_DIR (default build/fuzz) and TOLBEK_ZSTD_SRC (default
# build/deps/zstd-src) move the output and the zstd source.
#
# Targets: payload_walk (any blob through the launcher's reader, walked as
# the parent's extraction walks it), payload_frames (an entry stream wrapped
# in well-formed frames, checked byte for byte), pe_list (`tolbek-pack list`
# over any file). New interesting inputs go to build/fuzz/work/TARGET, a
# finding to build/fuzz/findings/TARGET-crash-*. To keep a finding: copy it
# to tests/fuzz/regressions/TARGET/ under a name that says what it shows,
# fix the fault, and check that `scripts/fuzz.sh --smoke` passes again.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${TOLBEK_BUILD_DIR:-$ROOT/build}
OUT=${TOLBEK_FUZZ_DIR:-$BUILD/fuzz}
ZSTD_SRC=${TOLBEK_ZSTD_SRC:-$BUILD/deps/zstd-src}
TARGETS=(payload_walk payload_frames pe_list pe_check)
# Largest input per target: blobs need room for a few frames' worth of
# blocks; a stream expands its runs; PE headers are small.
declare -A MAX_LEN=([payload_walk]=65536 [payload_frames]=40000 [pe_list]=16384 [pe_check]=16384)

smoke=false
seconds=600
case "${1:-}" in
  --smoke) smoke=true; seconds=${TOLBEK_FUZZ_SMOKE_SECONDS:-15} ;;
  "") ;;
  *) seconds=$1 ;;
esac

if [ ! -f "$ZSTD_SRC/lib/zstd.h" ]; then bash "$ROOT/scripts/setup.sh"; fi

echo "fuzz: building the targets in $OUT"
cmake -S "$ROOT/tests/fuzz" -B "$OUT" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZSTD_SOURCE_DIR="$ZSTD_SRC" >/dev/null
cmake --build "$OUT" -j "${TOLBEK_JOBS:-$(nproc)}" >/dev/null

# A finding stops UBSan at once; leaks count as findings too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs every committed input of TARGET once, without mutating.
replay() {
  local target=$1 inputs=()
  for dir in "$ROOT/tests/fuzz/corpus/$target" "$ROOT/tests/fuzz/regressions/$target"; do
    [ -d "$dir" ] || continue
    while IFS= read -r -d '' file; do inputs+=("$file"); done < <(find "$dir" -type f -print0 | sort -z)
  done
  [ ${#inputs[@]} -gt 0 ] || return 0
  echo "fuzz: $target: replaying ${#inputs[@]} inputs"
  "$OUT/${target}_fuzz" -rss_limit_mb=2048 "${inputs[@]}" >"$OUT/$target.replay.log" 2>&1 || {
    tail -n 40 "$OUT/$target.replay.log"; echo "fuzz: $target: a committed input fails" >&2; return 1; }
}

# Fuzzes TARGET for $seconds from its seeds and the inputs found before.
explore() {
  local target=$1 jobs=1
  $smoke || jobs=${TOLBEK_JOBS:-$(nproc)}
  mkdir -p "$OUT/work/$target" "$OUT/findings"
  echo "fuzz: $target: fuzzing for ${seconds}s"
  local options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len="${MAX_LEN[$target]}"
                 -artifact_prefix="$OUT/findings/$target-" -print_final_stats=1)
  if [ "$jobs" -gt 1 ]; then options+=(-fork="$jobs"); fi
  "$OUT/${target}_fuzz" "${options[@]}" "$OUT/work/$target" "$ROOT/tests/fuzz/corpus/$target" \
      >"$OUT/$target.fuzz.log" 2>&1 || {
    tail -n 60 "$OUT/$target.fuzz.log"
    echo "fuzz: $target: finding kept in $OUT/findings/" >&2; return 1; }
  grep -E "stat::number_of_executed_units" "$OUT/$target.fuzz.log" | sed "s/^/fuzz: $target: /" || true
}

status=0
for target in "${TARGETS[@]}"; do replay "$target" || status=1; done
for target in "${TARGETS[@]}"; do explore "$target" || status=1; done
exit $status

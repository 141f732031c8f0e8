#!/usr/bin/env bash
# Runs every test: the packer's host tests, then the Windows tests under
# Wine. Builds (and installs what is missing) first.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${TOLBEK_BUILD_DIR:-$ROOT/build}
JOBS=${TOLBEK_JOBS:-$(nproc)}

bash "$ROOT/scripts/build.sh"

echo "== host tests"
ctest --test-dir "$BUILD/host" --output-on-failure -j "$JOBS"

if [ -x "$ROOT/scripts/fuzz.sh" ]; then
  echo "== fuzzing (short, bounded run)"
  bash "$ROOT/scripts/fuzz.sh" --smoke
fi

echo "== Windows tests (Wine)"
# shellcheck source=scripts/wine-env.sh
. "$ROOT/scripts/wine-env.sh"
# scripts/wine-run starts a program once more when Wine could not start it
# (nothing printed, a quick non-zero status) and notes each such retry here.
export TOLBEK_START_RETRY_LOG="$BUILD/wine-start-retries.log"
: > "$TOLBEK_START_RETRY_LOG"
status=0
ctest --test-dir "$BUILD/win" --output-on-failure -j "$JOBS" | tee "$BUILD/win-tests.log" || status=$?
retries=$(wc -l < "$TOLBEK_START_RETRY_LOG")
echo "== programs that Wine failed to start and that were started once more: $retries"
sed 's/^/   /' "$TOLBEK_START_RETRY_LOG"
# CTest's closing count once more, so that it stays the last line.
grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$BUILD/win-tests.log" | tail -n 1 || true
exit "$status"

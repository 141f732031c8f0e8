#!/usr/bin/env bash
# Builds everything, then runs the packed example application (hello.exe)
# under Wine: you see its output and its exit status, and a screenshot of
# the splash screen as it appeared on the virtual screen is saved.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${TOLBEK_BUILD_DIR:-$ROOT/build}

bash "$ROOT/scripts/build.sh"
# shellcheck source=scripts/wine-env.sh
. "$ROOT/scripts/wine-env.sh"

HELLO=$BUILD/win/examples/hello.exe
SHOT=$BUILD/splash-screenshot.png
echo
echo "== $(basename "$HELLO"): $(stat -c %s "$HELLO") bytes; contents:"
"$BUILD/bin/tolbek-pack" list "$HELLO"

# The splash stays until the application deletes its feedback file, which
# hello.dll does at once; hold it a moment so there is something to see.
echo
echo "== running: hello.exe \"first argument\" second --exit-code=7"
set +e
HELLO_SPLASH_DELAY_MS=1500 "$ROOT/scripts/wine-run" "$HELLO" "first argument" second --exit-code=7 &
pid=$!
sleep 1
xwd -root -silent -display "$DISPLAY" | convert xwd:- "$SHOT" 2>/dev/null
wait $pid
status=$?
set -e
echo "== hello.exe exited with status $status"
echo "== splash screenshot (the virtual screen while it showed): $SHOT"

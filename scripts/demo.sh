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
# The launcher makes that file right after the picture is on the screen, so
# a feedback file newer than this run's start says when to take the shot
# (however long Wine takes to start); a short pause lets the X server draw.
echo
echo "== running: hello.exe \"first argument\" second --exit-code=7"
wine_temp=$(winepath -u "$("$ROOT/scripts/wine-run" cmd /c echo %TEMP% 2>/dev/null </dev/null | tr -d '\r')" 2>/dev/null || true)
started=$(mktemp)
set +e
HELLO_SPLASH_DELAY_MS=1500 "$ROOT/scripts/wine-run" "$HELLO" "first argument" second --exit-code=7 &
pid=$!
shown=""
for _ in $(seq 1 300); do
  if [ -d "$wine_temp" ] &&
     [ -n "$(find "$wine_temp" -maxdepth 1 -name 'onefile_*_splash_feedback.tmp' -newer "$started" 2>/dev/null)" ]; then
    shown=1
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$shown" ] && sleep 0.3
xwd -root -silent -display "$DISPLAY" | convert xwd:- "$SHOT" 2>/dev/null
wait $pid
status=$?
set -e
echo "== hello.exe exited with status $status"
rm -f "$started"
if [ -n "$shown" ]; then
  echo "== splash screenshot (the virtual screen while it showed): $SHOT"
else
  echo "== no splash was seen; the screenshot shows the screen as it was: $SHOT"
fi

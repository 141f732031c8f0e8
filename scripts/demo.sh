#!/usr/bin/env bash
# Builds what the demo runs (the host packer, the launcher kit and the
# packed example application, hello.exe; no tests, no tolbek-pack.exe),
# then runs hello.exe under Wine: you see its output and its exit status,
# and a screenshot of the splash screen as it appeared on the virtual
# screen is saved. scripts/build.sh builds everything else.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${TOLBEK_BUILD_DIR:-$ROOT/build}
JOBS=${TOLBEK_JOBS:-$(nproc)}

bash "$ROOT/scripts/setup.sh" --demo
# A tree configured before keeps its tests; a fresh one gets none.
tests_of() {
  sed -n 's/^TOLBEK_BUILD_TESTS:BOOL=//p' "$1/CMakeCache.txt" 2>/dev/null | grep . || echo OFF
}
host_tests=$(tests_of "$BUILD/host")
win_tests=$(tests_of "$BUILD/win")
cmake -S "$ROOT" -B "$BUILD/host" -DCMAKE_BUILD_TYPE=Release -DTOLBEK_OUTPUT_ROOT="$BUILD" \
  -DTOLBEK_BUILD_TESTS="$host_tests" >/dev/null
cmake --build "$BUILD/host" --target tolbek-pack -j "$JOBS"
win_packer=OFF
[ -f "$BUILD/deps/zstd-mingw-mt/lib/libzstd.a" ] && win_packer=ON
cmake -S "$ROOT" -B "$BUILD/win" -DCMAKE_BUILD_TYPE=Release -DTOLBEK_OUTPUT_ROOT="$BUILD" \
  -DTOLBEK_BUILD_TESTS="$win_tests" -DTOLBEK_WINDOWS_PACKER="$win_packer" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$BUILD/win" --target hello_launcher -j "$JOBS"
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

#!/usr/bin/env bash
# Builds everything: the host packer (build/bin/tolbek-pack), the launcher
# kit (build/kit), the example and the Windows tests (build/win).
# Installs what is missing first (scripts/setup.sh).
# TOLBEK_BUILD_TESTS=OFF builds only the packers, the kit and the example
# (scripts/release.sh makes the release archives from them).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${TOLBEK_BUILD_DIR:-$ROOT/build}
JOBS=${TOLBEK_JOBS:-$(nproc)}
TESTS=${TOLBEK_BUILD_TESTS:-ON}

bash "$ROOT/scripts/setup.sh"

cmake -S "$ROOT" -B "$BUILD/host" -DCMAKE_BUILD_TYPE=Release -DTOLBEK_OUTPUT_ROOT="$BUILD" \
  -DTOLBEK_BUILD_TESTS="$TESTS" >/dev/null
cmake --build "$BUILD/host" -j "$JOBS"

cmake -S "$ROOT" -B "$BUILD/win" -DCMAKE_BUILD_TYPE=Release -DTOLBEK_OUTPUT_ROOT="$BUILD" \
  -DTOLBEK_BUILD_TESTS="$TESTS" -DTOLBEK_WINDOWS_PACKER=ON \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$BUILD/win" -j "$JOBS" "$@"

#!/usr/bin/env bash
# Makes the release archives of the packer in build/release/ (or
# $TOLBEK_RELEASE_DIR):
#   tolbek-pack-<version>-linux-x86_64.tar.gz   bin/tolbek-pack, kit/, cmake/, README.txt
#   tolbek-pack-<version>-windows-x86_64.zip    bin/tolbek-pack.exe, kit/, cmake/, README.txt
# each under one top folder of the archive's name. Builds what the trees
# hold; trees not yet configured are configured without tests, so only the
# packers, the kit and the example are built and neither GoogleTest, Wine
# nor Xvfb is needed (the zstd builds of scripts/setup.sh are). The
# archives' members are sorted, with fixed times and owners.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${TOLBEK_BUILD_DIR:-$ROOT/build}
JOBS=${TOLBEK_JOBS:-$(nproc)}
OUT=${TOLBEK_RELEASE_DIR:-$BUILD/release}

for tool in cmake tar gzip zip; do
  command -v "$tool" >/dev/null || { echo "release: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

# The trees of scripts/build.sh; a missing one is configured without tests.
configure() {
  local tree=$1; shift
  if [ ! -f "$tree/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DTOLBEK_OUTPUT_ROOT="$BUILD" \
      -DTOLBEK_BUILD_TESTS=OFF "$@" >/dev/null
  fi
}
configure "$BUILD/host"
configure "$BUILD/win" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake"
cmake --build "$BUILD/host" -j "$JOBS" --target tolbek-pack >/dev/null
# The whole target tree (without tests: the kit, tolbek-pack.exe and the
# example), so the kit's parts are built in their order.
cmake --build "$BUILD/win" -j "$JOBS" >/dev/null

VERSION=$("$BUILD/bin/tolbek-pack" --version | awk '{print $2}')
LINUX=tolbek-pack-$VERSION-linux-x86_64
WINDOWS=tolbek-pack-$VERSION-windows-x86_64

mkdir -p "$OUT"
STAGE=$(mktemp -d "$OUT/.stage.XXXXXX")
trap 'rm -rf "$STAGE"' EXIT

install_parts() {
  local tree=$1 prefix=$2; shift 2
  local component
  for component in "$@"; do
    cmake --install "$tree" --prefix "$prefix" --component "$component" --strip >/dev/null
  done
}
install_parts "$BUILD/host" "$STAGE/$LINUX" packer support
install_parts "$BUILD/win" "$STAGE/$LINUX" kit
install_parts "$BUILD/win" "$STAGE/$WINDOWS" packer kit support

# Fixed times, so the archives depend on their content alone.
find "$STAGE/$LINUX" "$STAGE/$WINDOWS" -exec touch -h -d '2000-01-01 00:00:00 UTC' {} +

# Each archive is written under a temporary name and renamed when complete.
tar --sort=name --owner=0 --group=0 --numeric-owner --format=gnu -C "$STAGE" -cf - "$LINUX" \
  | gzip -9 -n > "$STAGE/$LINUX.tar.gz"
(cd "$STAGE" && find "$WINDOWS" | LC_ALL=C sort | TZ=UTC zip -q -X -9 "$STAGE/$WINDOWS.zip" -@)
mv -f "$STAGE/$LINUX.tar.gz" "$OUT/$LINUX.tar.gz"
mv -f "$STAGE/$WINDOWS.zip" "$OUT/$WINDOWS.zip"
echo "$OUT/$LINUX.tar.gz"
echo "$OUT/$WINDOWS.zip"

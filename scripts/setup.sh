#!/usr/bin/env bash
# Installs what the build needs on a fresh Debian machine and prepares the
# slow, cacheable parts of the build tree: the zstd source from Debian's own
# source package, and zstd built as a static library for the Windows target.
# Safe to run again: every step is skipped when its result is already there.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${TOLBEK_BUILD_DIR:-$ROOT/build}
DEPS=$BUILD/deps

# Debian packages: the MinGW-w64 cross compiler (posix threads), Wine and a
# virtual X server to run the Windows programs, libzstd-dev for the host-side
# packer, the zstd command for baselines, imagemagick/x11-apps to take
# screenshots of the splash window, zip/unzip for the Windows release
# archive, clang with its runtimes for the
# libFuzzer targets (scripts/fuzz.sh: libFuzzer, ASan, UBSan), and python3,
# which sets the kit images' delay-load directory after their link
# (cmake/delay_directory.py) and makes test fixtures.
PACKAGES=(cmake make g++ g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
          binutils-mingw-w64-x86-64 wine wine64 xvfb xauth x11-apps imagemagick
          libzstd-dev zstd googletest xz-utils zip unzip ca-certificates
          clang libclang-rt-14-dev openssl osslsigncode python3)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The machine's own Debian archive as deb-src entries for the release `$1`,
# so a machine behind a mirror fetches from that mirror and this script
# names no archive itself. Taken are the enabled "deb" entries whose suites
# include the release itself (not -updates or -security), with their
# addresses, components and options as configured there.

# deb822 stanzas of /etc/apt/sources.list.d/*.sources.
deb822_source_entries() {
  local suite=$1 file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v suite="$suite" '
      function flush() {
        if (stanza != "" && index(" " types " ", " deb ") && index(" " suites " ", " " suite " ") &&
            tolower(enabled) !~ /no/) {
          printf "Types: deb-src\nSuites: %s\n%s\n\n", suite, stanza
        }
        stanza = ""; types = ""; suites = ""; enabled = ""; field = ""
      }
      function take(text) {
        gsub(/[ \t]+/, " ", text)
        if (field == "types") types = types " " text
        else if (field == "suites") suites = suites " " text
        else if (field == "enabled") enabled = enabled " " text
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ {
        take($0)
        if (field != "types" && field != "suites") stanza = stanza "\n" $0
        next
      }
      {
        field = tolower(substr($0, 1, index($0, ":") - 1))
        take(substr($0, index($0, ":") + 1))
        if (field != "types" && field != "suites") stanza = (stanza == "" ? $0 : stanza "\n" $0)
      }
      END { flush() }' "$file"
  done
}

# One-line entries of /etc/apt/sources.list and /etc/apt/sources.list.d/*.list:
# "deb [options] URI suite component...".
one_line_source_entries() {
  local suite=$1 file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk -v suite="$suite" '
      $1 != "deb" { next }
      {
        line = "deb-src"; i = 2
        if ($i ~ /^\[/) {
          for (; i <= NF; i++) { line = line " " $i; if ($i ~ /\]$/) { i++; break } }
        }
        line = line " " $i; i++
        if ($i != suite) next
        for (; i <= NF && $i !~ /^#/; i++) line = line " " $i
        print line
      }' "$file"
  done
}

# zstd source, from the machine's Debian archive only. A private sources
# folder and lists folder keep the machine's own apt configuration untouched.
fetch_zstd_source() {
  local work=$DEPS/apt-src
  rm -rf "$work/sources"
  mkdir -p "$work/sources" "$work/lists/partial" "$work/download"
  local suite
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  deb822_source_entries "$suite" > "$work/sources/zstd-src.sources"
  one_line_source_entries "$suite" > "$work/sources/zstd-src.list"
  if [ ! -s "$work/sources/zstd-src.sources" ] && [ ! -s "$work/sources/zstd-src.list" ]; then
    echo "setup: no Debian archive for '$suite' in the apt sources (/etc/apt/sources.list*)" >&2
    exit 1
  fi
  local opts=(-o "Dir::Etc::SourceParts=$work/sources" -o Dir::Etc::SourceList=/dev/null
              -o "Dir::State::Lists=$work/lists")
  apt-get "${opts[@]}" update -qq
  (cd "$work/download" && apt-get "${opts[@]}" source --download-only -qq libzstd 2>/dev/null)
  local orig
  orig=$(ls "$work"/download/libzstd_*.orig.tar.xz | head -n 1)
  rm -rf "$DEPS/zstd-src.tmp" && mkdir -p "$DEPS/zstd-src.tmp"
  tar -xJf "$orig" -C "$DEPS/zstd-src.tmp" --strip-components=1
  rm -rf "$DEPS/zstd-src" && mv "$DEPS/zstd-src.tmp" "$DEPS/zstd-src"
}

if [ ! -f "$DEPS/zstd-src/build/cmake/CMakeLists.txt" ]; then
  echo "setup: fetching the zstd source package from the machine's Debian archive"
  fetch_zstd_source
fi

# zstd for the Windows target, static, with zstd's own CMake. Only the library:
# no programs, tests or shared library. Installed into deps/zstd-mingw.
ZSTD_WIN=$DEPS/zstd-mingw
if [ ! -f "$ZSTD_WIN/lib/libzstd.a" ]; then
  echo "setup: building zstd for x86_64-w64-mingw32 (about a minute)"
  rm -rf "$DEPS/zstd-mingw-build"
  cmake -S "$DEPS/zstd-src/build/cmake" -B "$DEPS/zstd-mingw-build" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$ZSTD_WIN" \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF \
    -DZSTD_LEGACY_SUPPORT=OFF >/dev/null
  cmake --build "$DEPS/zstd-mingw-build" --target libzstd_static -j "$(nproc)" >/dev/null
  cmake --install "$DEPS/zstd-mingw-build" --component Unspecified >/dev/null 2>&1 || true
  mkdir -p "$ZSTD_WIN/lib" "$ZSTD_WIN/include"
  cp "$DEPS/zstd-mingw-build/lib/libzstd.a" "$ZSTD_WIN/lib/libzstd.a"
  cp "$DEPS/zstd-src/lib/zstd.h" "$DEPS/zstd-src/lib/zstd_errors.h" "$ZSTD_WIN/include/"
fi

# zstd for tolbek-pack.exe: the same library with its worker threads, since
# the packer's output depends on zstd's multithreaded mode (packer/payload/writer.h)
# and must equal the Linux packer's byte for byte. The launcher only decodes
# and keeps the single-threaded build above.
ZSTD_WIN_MT=$DEPS/zstd-mingw-mt
if [ ! -f "$ZSTD_WIN_MT/lib/libzstd.a" ]; then
  echo "setup: building multithreaded zstd for x86_64-w64-mingw32 (about a minute)"
  rm -rf "$DEPS/zstd-mingw-mt-build"
  cmake -S "$DEPS/zstd-src/build/cmake" -B "$DEPS/zstd-mingw-mt-build" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF -DZSTD_MULTITHREAD_SUPPORT=ON \
    -DZSTD_LEGACY_SUPPORT=OFF >/dev/null
  cmake --build "$DEPS/zstd-mingw-mt-build" --target libzstd_static -j "$(nproc)" >/dev/null
  mkdir -p "$ZSTD_WIN_MT/lib" "$ZSTD_WIN_MT/include"
  cp "$DEPS/zstd-mingw-mt-build/lib/libzstd.a" "$ZSTD_WIN_MT/lib/libzstd.a"
  cp "$DEPS/zstd-src/lib/zstd.h" "$DEPS/zstd-src/lib/zstd_errors.h" "$DEPS/zstd-src/lib/zdict.h" "$ZSTD_WIN_MT/include/"
fi

# zstd for the Linux tolbek-pack, static and with worker threads, from the
# same source: Debian's libzstd.a has no worker threads, which would cost
# speed and make other bytes than the shared library and tolbek-pack.exe.
ZSTD_HOST=$DEPS/zstd-host
if [ ! -f "$ZSTD_HOST/lib/libzstd.a" ]; then
  echo "setup: building multithreaded static zstd for the host (about a minute)"
  rm -rf "$DEPS/zstd-host-build"
  cmake -S "$DEPS/zstd-src/build/cmake" -B "$DEPS/zstd-host-build" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF -DZSTD_MULTITHREAD_SUPPORT=ON \
    -DZSTD_LEGACY_SUPPORT=OFF >/dev/null
  cmake --build "$DEPS/zstd-host-build" --target libzstd_static -j "$(nproc)" >/dev/null
  mkdir -p "$ZSTD_HOST/lib" "$ZSTD_HOST/include"
  cp "$DEPS/zstd-host-build/lib/libzstd.a" "$ZSTD_HOST/lib/libzstd.a"
  cp "$DEPS/zstd-src/lib/zstd.h" "$DEPS/zstd-src/lib/zstd_errors.h" "$DEPS/zstd-src/lib/zdict.h" "$ZSTD_HOST/include/"
fi

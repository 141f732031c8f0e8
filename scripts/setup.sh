#!/usr/bin/env bash
# Installs what the build needs on a fresh Debian machine and prepares the
# slow, cacheable parts of the build tree: the zstd source from Debian's own
# source package, and zstd built as a static library for the Windows target;
# the zstd program and Lua, built for Windows from Debian's source packages.
# Safe to run again: every step is skipped when its result is already there.
#
#   setup.sh          everything the build, the tests and the tools need
#   setup.sh --demo   only what scripts/demo.sh builds and runs: the host
#                     packer, the launcher kit and the example under Wine
set -euo pipefail

DEMO_ONLY=
if [ "${1:-}" = --demo ]; then
  DEMO_ONLY=1
elif [ $# -gt 0 ]; then
  echo "setup: unknown argument '$1' (only --demo)" >&2
  exit 2
fi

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
# (cmake/delay_directory.py) and makes test fixtures; patch applies Debian's
# patches to the Lua source.
PACKAGES=(cmake make patch g++ g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
          binutils-mingw-w64-x86-64 wine wine64 xvfb xauth x11-apps imagemagick
          libzstd-dev zstd googletest xz-utils zip unzip ca-certificates
          clang libclang-rt-14-dev openssl osslsigncode python3)

if [ -n "$DEMO_ONLY" ]; then
  PACKAGES=(cmake make g++ g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
            binutils-mingw-w64-x86-64 wine wine64 xvfb xauth x11-apps imagemagick
            xz-utils ca-certificates python3)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm fetches two real Windows programs for the tests (below); a machine
# whose Node.js brings its own npm keeps it.
[ -n "$DEMO_ONLY" ] || command -v npm >/dev/null 2>&1 || missing+=(npm)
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

# Downloads the Debian source package `$1` (its .dsc, upstream tarball and
# Debian tarball) into deps/apt-src/download, from the machine's Debian
# archive only. A private sources folder and lists folder keep the machine's
# own apt configuration untouched.
download_source_package() {
  local package=$1 work=$DEPS/apt-src
  rm -rf "$work/sources"
  mkdir -p "$work/sources" "$work/lists/partial" "$work/download"
  local suite
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  deb822_source_entries "$suite" > "$work/sources/debian-src.sources"
  one_line_source_entries "$suite" > "$work/sources/debian-src.list"
  if [ ! -s "$work/sources/debian-src.sources" ] && [ ! -s "$work/sources/debian-src.list" ]; then
    echo "setup: no Debian archive for '$suite' in the apt sources (/etc/apt/sources.list*)" >&2
    exit 1
  fi
  local opts=(-o "Dir::Etc::SourceParts=$work/sources" -o Dir::Etc::SourceList=/dev/null
              -o "Dir::State::Lists=$work/lists")
  apt-get "${opts[@]}" update -qq
  if ! (cd "$work/download" && apt-get "${opts[@]}" source --download-only -qq "$package" 2>/dev/null) ||
     ! compgen -G "$work/download/${package}_*.dsc" >/dev/null; then
    echo "setup: could not download the source package $package from the Debian archive for '$suite'" >&2
    exit 1
  fi
}

fetch_zstd_source() {
  download_source_package libzstd
  local orig
  orig=$(ls "$DEPS"/apt-src/download/libzstd_*.orig.tar.xz | head -n 1)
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
if [ -z "$DEMO_ONLY" ] && [ ! -f "$ZSTD_WIN_MT/lib/libzstd.a" ]; then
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
# The demo builds no tolbek-pack.exe, and packs neither the zstd program
# nor Lua: what follows it skips (the host packer's zstd excepted).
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

# Programs nobody here wrote, built for Windows from the same Debian source
# packages, which the end-to-end tests and benchmarks pack as they are
# (tests/e2e/real_program_test.cpp, bench/). Both are console programs for
# x86-64 that import only KERNEL32 and msvcrt (lua.exe also lua54.dll).

# The zstd command-line program (zstd's programs/), static, with zstd's own
# CMake, its worker threads and nothing but the program itself.
[ -n "$DEMO_ONLY" ] && exit 0

ZSTD_PROGRAM=$DEPS/zstd-program
if [ ! -f "$ZSTD_PROGRAM/zstd.exe" ]; then
  echo "setup: building the zstd program for x86_64-w64-mingw32 (a few minutes)"
  rm -rf "$DEPS/zstd-program-build" "$ZSTD_PROGRAM"
  cmake -S "$DEPS/zstd-src/build/cmake" -B "$DEPS/zstd-program-build" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS="-static -s" \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=ON \
    -DZSTD_PROGRAMS_LINK_SHARED=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF \
    -DZSTD_MULTITHREAD_SUPPORT=ON -DZSTD_LEGACY_SUPPORT=OFF >/dev/null
  cmake --build "$DEPS/zstd-program-build" --target zstd -j "$(nproc)" >/dev/null
  mkdir -p "$ZSTD_PROGRAM.tmp"
  cp "$DEPS/zstd-program-build/programs/zstd.exe" "$ZSTD_PROGRAM.tmp/"
  mv "$ZSTD_PROGRAM.tmp" "$ZSTD_PROGRAM"
fi

# Lua 5.4 from Debian's lua5.4 source package: the upstream tarball with
# Debian's patches to the sources (its security fixes among them). Patches
# that change a Makefile are Debian's own build system (libtool, Debian's
# folders) and are left out, so Lua's own mingw target builds lua54.dll and
# lua.exe, which imports it.
fetch_lua_source() {
  download_source_package lua5.4
  local download=$DEPS/apt-src/download orig debian patch
  orig=$(ls "$download"/lua5.4_*.orig.tar.gz | head -n 1)
  debian=$(ls "$download"/lua5.4_*.debian.tar.xz | head -n 1)
  rm -rf "$DEPS/lua-src.tmp" "$DEPS/lua-debian.tmp"
  mkdir -p "$DEPS/lua-src.tmp" "$DEPS/lua-debian.tmp"
  tar -xzf "$orig" -C "$DEPS/lua-src.tmp" --strip-components=1
  tar -xJf "$debian" -C "$DEPS/lua-debian.tmp"
  local patches=$DEPS/lua-debian.tmp/debian/patches
  if [ -f "$patches/series" ]; then
    while read -r patch _; do
      case $patch in ''|'#'*) continue ;; esac
      grep -Eq '^\+\+\+ [^[:space:]]*Makefile' "$patches/$patch" && continue
      patch -d "$DEPS/lua-src.tmp" -p1 -s --no-backup-if-mismatch < "$patches/$patch"
    done < "$patches/series"
  fi
  rm -rf "$DEPS/lua-debian.tmp"
  rm -rf "$DEPS/lua-src" && mv "$DEPS/lua-src.tmp" "$DEPS/lua-src"
}

if [ ! -f "$DEPS/lua-src/src/lua.c" ]; then
  echo "setup: fetching the lua5.4 source package from the machine's Debian archive"
  fetch_lua_source
fi

# Built in a copy, since Lua's Makefile builds in its source folder.
LUA_WIN=$DEPS/lua-mingw
if [ ! -f "$LUA_WIN/lua.exe" ] || [ ! -f "$LUA_WIN/lua54.dll" ]; then
  echo "setup: building Lua for x86_64-w64-mingw32 (about a minute)"
  rm -rf "$DEPS/lua-mingw-build" "$LUA_WIN" "$LUA_WIN.tmp"
  cp -a "$DEPS/lua-src" "$DEPS/lua-mingw-build"
  if ! make -C "$DEPS/lua-mingw-build/src" mingw CC=x86_64-w64-mingw32-gcc-posix -j "$(nproc)" \
      >"$DEPS/lua-mingw-build/build.log" 2>&1; then
    cat "$DEPS/lua-mingw-build/build.log" >&2
    exit 1
  fi
  mkdir -p "$LUA_WIN.tmp"
  cp "$DEPS/lua-mingw-build/src/lua.exe" "$DEPS/lua-mingw-build/src/lua54.dll" "$LUA_WIN.tmp/"
  mv "$LUA_WIN.tmp" "$LUA_WIN"
fi

# Two real Windows programs as users download them, from npm's packages
# (the registry npm is configured with), for the tests that pack programs
# with nothing but --exe: FFmpeg's ffprobe.exe (77 MiB; it imports
# AVICAP32.dll among other system DLLs) and 7-Zip's 7za.exe for x64. The
# versions are fixed and the files checked, so every build tests the same
# bytes. They go into the build tree, not deps/, which may be shared. A
# build without tests (TOLBEK_BUILD_TESTS=OFF) does without them.
NPM_PROGRAMS=$BUILD/npm-programs
NPM_FFPROBE=@ffprobe-installer/win32-x64@5.1.0
NPM_7ZIP=7zip-bin@5.2.0
NPM_SHA256="f28c4751e7367205267025aaf0fcfc921e34d9b7edaa46bd9c8abaf367fc9051  ffprobe.exe
b0cfdeaf429f5cc53f85123dd8f5a5feb92c19d31aa34df257edf9a26be05f95  7za.exe"
if [ "${TOLBEK_BUILD_TESTS:-ON}" != OFF ] &&
   { [ ! -f "$NPM_PROGRAMS/ffprobe.exe" ] || [ ! -f "$NPM_PROGRAMS/7za.exe" ]; }; then
  echo "setup: fetching $NPM_FFPROBE and $NPM_7ZIP with npm"
  rm -rf "$NPM_PROGRAMS" "$NPM_PROGRAMS.tmp"
  mkdir -p "$NPM_PROGRAMS.tmp/packages"
  # npm pack downloads a package's archive whatever the platforms it names.
  (cd "$NPM_PROGRAMS.tmp/packages" && npm pack --silent "$NPM_FFPROBE" "$NPM_7ZIP" >/dev/null)
  tar -xzf "$NPM_PROGRAMS.tmp"/packages/ffprobe-installer-win32-x64-*.tgz -C "$NPM_PROGRAMS.tmp" \
    --strip-components=1 package/ffprobe.exe
  tar -xzf "$NPM_PROGRAMS.tmp"/packages/7zip-bin-*.tgz -C "$NPM_PROGRAMS.tmp" \
    --strip-components=3 package/win/x64/7za.exe
  rm -rf "$NPM_PROGRAMS.tmp/packages"
  if ! (cd "$NPM_PROGRAMS.tmp" && echo "$NPM_SHA256" | sha256sum --check --quiet); then
    echo "setup: the programs from npm are not the expected files" >&2
    exit 1
  fi
  mv "$NPM_PROGRAMS.tmp" "$NPM_PROGRAMS"
fi

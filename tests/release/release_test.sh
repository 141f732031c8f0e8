#!/usr/bin/env bash
# release_test.sh MODE RELEASE_DIR HELLO_DLL HELLO_DATA WINE_RUN BUILD_ROOT
#
# Unpacks a release archive from RELEASE_DIR into a fresh folder outside
# the build tree, under a name with a blank and non-ASCII letters, and uses
# the packer there on a copy of the example application, with an
# environment that holds nothing but an empty PATH folder: no compiler, no
# cross toolchain, nothing of this project's build.
#   linux.anywhere    the Linux archive's layout; the packer links no zstd
#                     or C++ runtime dynamically; --version; blob and list
#                     of a tree with non-ASCII names, to a non-ASCII output.
#   windows.anywhere  the zip's layout; tolbek-pack.exe imports system DLLs
#                     only; under Wine its --version, blob and list are the
#                     same bytes as the Linux packer's; bad input gets the
#                     same exit status and one line from both, and leaves
#                     no file behind.
#   linux.build       build with the Linux packer; the launcher runs under
#                     Wine with its arguments and exit status.
#   windows.build     build with tolbek-pack.exe under Wine; the launcher is
#                     the same bytes as the Linux packer's and runs, with the
#                     payload inside the image and outside it.
#   linux.cmake       a CMake project that includes the unpacked tree's
#                     TolbekLauncher.cmake packs with the unpacked packer and
#                     kit; the launcher runs. Its PATH holds cmake and make
#                     alone once the kit is prebuilt.
# The build modes exit 77 (skipped) while the kit holds no prebuilt launcher
# image: such a kit has the packer run the cross toolchain.
set -euo pipefail
MODE=$1 RELEASE_DIR=$2 HELLO_DLL=$3 HELLO_DATA=$4 WINE_RUN=$5 BUILD_ROOT=$6

fail() { echo "release test ($MODE): $*" >&2; exit 1; }

archive() {
  local pattern=$1 found
  found=$(ls "$RELEASE_DIR"/$pattern 2>/dev/null | head -n 1)
  [ -n "$found" ] || fail "no $pattern in $RELEASE_DIR"
  echo "$found"
}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tolbek-release.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
case "$(realpath "$WORK")/" in "$(realpath "$BUILD_ROOT")/"*) fail "the temporary folder lies in the build tree";; esac
UNPACKED="$WORK/un packed/Tölbek ünd Co"
EMPTY_PATH="$WORK/no-tools"
mkdir -p "$UNPACKED" "$EMPTY_PATH" "$WORK/out"

# The packer's environment: an empty PATH folder, so no tool of this machine
# can be found by name.
PATH="$EMPTY_PATH" command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 && fail "the cross compiler is reachable"
bare() { (cd "$WORK/out" && env -i PATH="$EMPTY_PATH" HOME="$WORK" "$@"); }

# The input: the example, plus a file whose folder and name are not ASCII.
INPUT="$WORK/input"
mkdir -p "$INPUT/data/données"
cp "$HELLO_DLL" "$INPUT/hello.dll"
cp -r "$HELLO_DATA"/. "$INPUT/data/"
printf 'résumé\n' > "$INPUT/data/données/été.txt"

# What `list` must print: the DLL, then the data files in code point order.
expected_listing() {
  printf '%s\thello.dll\n' "$(stat -c %s "$INPUT/hello.dll")"
  (cd "$INPUT/data" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | while IFS= read -r name; do
    printf '%s\t%s\n' "$(stat -c %s "$name")" "${name//\//\\}"
  done)
}

unpack_linux() {
  tar -xzf "$(archive 'tolbek-pack-*-linux-x86_64.tar.gz')" -C "$UNPACKED"
  LINUX_ROOT=$(echo "$UNPACKED"/tolbek-pack-*-linux-x86_64)
  LINUX_PACK="$LINUX_ROOT/bin/tolbek-pack"
}

unpack_windows() {
  (cd "$UNPACKED" && unzip -q "$(archive 'tolbek-pack-*-windows-x86_64.zip')")
  WINDOWS_ROOT=$(echo "$UNPACKED"/tolbek-pack-*-windows-x86_64)
  WINDOWS_PACK="$WINDOWS_ROOT/bin/tolbek-pack.exe"
}

check_layout() {
  local root=$1 packer=$2 file
  for file in "bin/$packer" kit/kit.conf kit/resources/app.manifest cmake/TolbekLauncher.cmake README.txt; do
    [ -f "$root/$file" ] || fail "$(basename "$root") has no $file"
  done
}

# Windows paths for the Windows packer.
# Wine turns the arguments to UTF-16 by the locale's character set.
export LC_ALL=C.UTF-8
win() { "$WINE_RUN" winepath -w "$1" 2>/dev/null; }
wine_pack() { (cd "$WORK/out" && "$WINE_RUN" "$WINDOWS_PACK" "$@"); }

kit_is_prebuilt() { [ -f "$1/kit/launcher-gui.exe" ]; }

# Runs a packed hello.exe; checks its greeting, an argument and the status.
run_hello() {
  local exe=$1 output status=0
  output=$("$WINE_RUN" "$exe" 'one argument' --exit-code=7 2>&1) || status=$?
  [ "$status" = 7 ] || fail "$exe exited with $status, not 7: $output"
  grep -q 'Hello from a packed application.' <<<"$output" || fail "no greeting from $exe: $output"
  grep -q 'one argument' <<<"$output" || fail "the argument did not reach the application: $output"
}

case "$MODE" in
linux.anywhere)
  unpack_linux
  check_layout "$LINUX_ROOT" tolbek-pack
  needed=$(readelf -d "$LINUX_PACK" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for library in $needed; do
    case "$library" in libc.so.*|libm.so.*|libpthread.so.*|libdl.so.*|ld-linux*) ;;
      *) fail "tolbek-pack needs $library";; esac
  done
  version=$(bare "$LINUX_PACK" --version) || fail "--version failed"
  [[ "$version" == "tolbek-pack "* ]] || fail "--version printed '$version'"
  bare "$LINUX_PACK" blob --quiet --dll "$INPUT/hello.dll" --data "$INPUT/data" -o "$WORK/out/Nutzlast é.bin"
  listing=$(bare "$LINUX_PACK" list "$WORK/out/Nutzlast é.bin")
  [ "$listing" = "$(expected_listing)" ] || fail "list shows"$'\n'"$listing"$'\n'"not"$'\n'"$(expected_listing)"
  [ -z "$(find "$WORK/out" -name '.*')" ] || fail "temporary files left beside the output"
  ;;
windows.anywhere)
  unpack_linux
  unpack_windows
  check_layout "$WINDOWS_ROOT" tolbek-pack.exe
  imports=$(x86_64-w64-mingw32-objdump -p "$WINDOWS_PACK" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z')
  for dll in $imports; do
    case "$dll" in kernel32.dll|msvcrt.dll|shell32.dll|user32.dll|advapi32.dll|ucrtbase.dll|api-ms-win-*) ;;
      *) fail "tolbek-pack.exe imports $dll";; esac
  done
  [ "$(wine_pack --version)" = "$(bare "$LINUX_PACK" --version)" ] || fail "--version differs"
  bare "$LINUX_PACK" blob --quiet --dll "$INPUT/hello.dll" --data "$INPUT/data" -o "$WORK/out/linux.bin"
  wine_pack blob --quiet --dll "$(win "$INPUT/hello.dll")" --data "$(win "$INPUT/data")" \
    -o "$(win "$WORK/out/Nutzlast é.bin")" || fail "tolbek-pack.exe blob failed"
  cmp "$WORK/out/linux.bin" "$WORK/out/Nutzlast é.bin" || fail "the blobs differ"
  wine_pack list "$(win "$WORK/out/Nutzlast é.bin")" > "$WORK/windows.list" || fail "tolbek-pack.exe list failed"
  bare "$LINUX_PACK" list "$WORK/out/linux.bin" > "$WORK/linux.list"
  cmp "$WORK/linux.list" "$WORK/windows.list" || fail "the listings differ"
  [ "$(cat "$WORK/linux.list")" = "$(expected_listing)" ] || fail "list shows $(cat "$WORK/linux.list")"
  [ -z "$(find "$WORK/out" -name '.*')" ] || fail "temporary files left beside the output"
  # Refusals: the exit status, then the arguments, all split at '|'; an
  # argument starting with @ is a path, converted for the Windows packer.
  refusals=(
    "1|blob|--dll|@$INPUT/missing.dll|-o|@$WORK/refused/out.bin"
    "1|blob|--dll|@$INPUT/hello.dll|--data|@$INPUT/hello.dll|-o|@$WORK/refused/out.bin"
    "1|blob|--dll|@$INPUT/hello.dll|-o|@$WORK/refused/no such folder/out.bin"
    "1|list|@$INPUT/data/readme.txt"
    "2|blob|--dll|@$INPUT/hello.dll|--level|99|-o|@$WORK/refused/out.bin"
  )
  mkdir -p "$WORK/refused"
  for refusal in "${refusals[@]}"; do
    IFS='|' read -r -a words <<<"$refusal"
    want=${words[0]}
    linux_args=() windows_args=()
    for word in "${words[@]:1}"; do
      if [[ "$word" == @* ]]; then
        linux_args+=("${word#@}")
        windows_args+=("$(win "${word#@}")")
      else
        linux_args+=("$word")
        windows_args+=("$word")
      fi
    done
    for side in linux windows; do
      status=0
      if [ $side = linux ]; then
        bare "$LINUX_PACK" "${linux_args[@]}" >/dev/null 2>"$WORK/stderr" || status=$?
      else
        wine_pack "${windows_args[@]}" >/dev/null 2>"$WORK/stderr" || status=$?
      fi
      [ "$status" = "$want" ] || fail "$side: '${linux_args[*]}' exited with $status, not $want"
      [ "$(wc -l < "$WORK/stderr")" = 1 ] && grep -q '^tolbek-pack: ' "$WORK/stderr" \
        || fail "$side: '${linux_args[*]}' printed: $(cat "$WORK/stderr")"
      [ -z "$(ls -A "$WORK/refused")" ] || fail "$side: '${linux_args[*]}' left $(ls -A "$WORK/refused")"
    done
  done
  ;;
linux.build)
  unpack_linux
  kit_is_prebuilt "$LINUX_ROOT" || { echo "the kit has no prebuilt launcher image: skipped"; exit 77; }
  bare "$LINUX_PACK" build --quiet --dll "$INPUT/hello.dll" --data "$INPUT/data" -o "$WORK/out/hello.exe"
  run_hello "$WORK/out/hello.exe"
  ;;
windows.build)
  unpack_linux
  unpack_windows
  kit_is_prebuilt "$WINDOWS_ROOT" || { echo "the kit has no prebuilt launcher image: skipped"; exit 77; }
  # The same file name: it is part of the version resource.
  mkdir -p "$WORK/out/linux" "$WORK/out/wïndows"
  bare "$LINUX_PACK" build --quiet --dll "$INPUT/hello.dll" --data "$INPUT/data" -o "$WORK/out/linux/hello.exe"
  wine_pack build --quiet --dll "$(win "$INPUT/hello.dll")" --data "$(win "$INPUT/data")" \
    -o "$(win "$WORK/out/wïndows/hello.exe")" || fail "tolbek-pack.exe build failed"
  cmp "$WORK/out/linux/hello.exe" "$WORK/out/wïndows/hello.exe" || fail "the launchers differ"
  run_hello "$WORK/out/wïndows/hello.exe"
  # The payload outside the image: the same bytes from both packers too.
  mkdir -p "$WORK/out/linux-outside" "$WORK/out/wïndows-outside"
  bare "$LINUX_PACK" build --quiet --payload-outside --dll "$INPUT/hello.dll" --data "$INPUT/data" \
    -o "$WORK/out/linux-outside/hello.exe"
  wine_pack build --quiet --payload-outside --dll "$(win "$INPUT/hello.dll")" --data "$(win "$INPUT/data")" \
    -o "$(win "$WORK/out/wïndows-outside/hello.exe")" || fail "tolbek-pack.exe build --payload-outside failed"
  cmp "$WORK/out/linux-outside/hello.exe" "$WORK/out/wïndows-outside/hello.exe" ||
    fail "the launchers with the payload outside differ"
  run_hello "$WORK/out/wïndows-outside/hello.exe"
  ;;
linux.cmake)
  unpack_linux
  project="$WORK/prøject"
  mkdir -p "$project"
  cat > "$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(packed NONE)
list(APPEND CMAKE_MODULE_PATH "$LINUX_ROOT/cmake")
include(TolbekLauncher)
tolbek_add_launcher(Hello DLL "$INPUT/hello.dll" DATA "$INPUT/data" NO_SPLASH)
tolbek_add_launcher(Kept DLL "$INPUT/hello.dll" NO_SPLASH TARGET_DIR "{CACHE_DIR}\\\\Tolbek\\\\kept")
CMAKE
  tools_path=$PATH
  if kit_is_prebuilt "$LINUX_ROOT"; then
    tools_path="$WORK/tools"
    mkdir -p "$tools_path"
    ln -s "$(command -v cmake)" "$(command -v make)" "$tools_path/"
  fi
  env -i PATH="$tools_path" HOME="$WORK" cmake -S "$project" -B "$project/build" >/dev/null \
    || fail "configuring the project failed"
  chosen=$(sed -n 's/^TOLBEK_PACK:FILEPATH=//p' "$project/build/CMakeCache.txt")
  [ "$chosen" = "$LINUX_PACK" ] || fail "TolbekLauncher.cmake took the packer '$chosen'"
  env -i PATH="$tools_path" HOME="$WORK" cmake --build "$project/build" >/dev/null || fail "building the project failed"
  run_hello "$project/build/Hello.exe"
  # TARGET_DIR reaches the launcher's settings as the template, in UTF-16.
  python3 -c 'import sys; sys.exit(sys.argv[2].encode("utf-16-le") not in open(sys.argv[1], "rb").read())' \
    "$project/build/Kept.exe" '{CACHE_DIR}\Tolbek\kept' || fail "TARGET_DIR did not reach the launcher"
  ;;
*) fail "unknown mode" ;;
esac
echo "release test ($MODE): passed"

#!/usr/bin/env bash
# Runs a Windows test with a small, empty volume as its TEMP, for the
# full-disk case: with_small_volume.sh EMULATOR TEST_PROGRAM ARGS...
#
# Mounts a 1 MiB tmpfs (or, where tmpfs cannot be mounted, a loop-mounted
# 1 MiB ext2 image) on a fresh folder, passes its Windows path to the test
# in TOLBEK_FULL_DISK_TEMP (Wine maps / to Z:), and unmounts it however the
# test ends. Exits 77 (CTest: skipped) when no volume can be mounted here:
# not root, or mounting refused in this sandbox. Once a volume is mounted,
# the run must test on it: a case that skipped itself (the path did not
# reach the Windows process) or a filter that ran no case fails the run,
# though the test program exits 0 then.
set -u
emulator=$1
shift
if [ "$(id -u)" != 0 ]; then echo "skip: mounting a volume needs root"; exit 77; fi

point=$(mktemp -d /tmp/tolbek-full-disk.XXXXXX)
image=""
output=""
cleanup() {
  umount "$point" 2>/dev/null
  rmdir "$point" 2>/dev/null
  [ -n "$image" ] && rm -f "$image"
  [ -n "$output" ] && rm -f "$output"
}
trap cleanup EXIT

if ! mount -t tmpfs -o size=1m,mode=0777 tmpfs "$point" 2>/dev/null; then
  image=$(mktemp /tmp/tolbek-full-disk-image.XXXXXX)
  if ! { truncate -s 1M "$image" && mkfs.ext2 -q -F "$image" >/dev/null 2>&1 &&
         mount -o loop "$image" "$point" 2>/dev/null; }; then
    echo "skip: neither a tmpfs nor a loop-mounted image can be mounted here"
    exit 77
  fi
  rmdir "$point/lost+found" 2>/dev/null
fi

export TOLBEK_FULL_DISK_TEMP="Z:${point//\//\\}"
output=$(mktemp /tmp/tolbek-full-disk-output.XXXXXX)
"$emulator" "$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
skipped=$(grep -c '^\[  SKIPPED \]' "$output")
passed=$(grep -c '^\[       OK \]' "$output")
if [ "$status" != 0 ]; then exit "$status"; fi
if [ "$skipped" != 0 ]; then
  echo "FAIL: the test skipped itself on a mounted volume: TOLBEK_FULL_DISK_TEMP did not reach it"
  exit 1
fi
if [ "$passed" = 0 ]; then
  echo "FAIL: no test ran on the mounted volume"
  exit 1
fi

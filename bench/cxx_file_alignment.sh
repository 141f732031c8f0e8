#!/bin/sh
# A stand-in for the cross compiler that tolbek-pack links launchers with
# (set TOLBEK_CXX to this file): it passes every argument on unchanged but
# the value of the linker's --file-alignment, which becomes
# $TOLBEK_BENCH_FILE_ALIGNMENT. So the benchmark links the very launcher
# the packer links, with another file alignment, to compare start-up.
# The real compiler is $TOLBEK_BENCH_REAL_CXX, else the packer's default.
set -eu
real=${TOLBEK_BENCH_REAL_CXX:-x86_64-w64-mingw32-g++-posix}
alignment=${TOLBEK_BENCH_FILE_ALIGNMENT:?set TOLBEK_BENCH_FILE_ALIGNMENT}

# The packer writes "-Xlinker --file-alignment -Xlinker VALUE": the value
# is the second argument after the option's name.
count=$#
seen=0
before_last=""
last=""
while [ "$seen" -lt "$count" ]; do
  argument=$1
  shift
  if [ "$before_last" = "--file-alignment" ]; then
    set -- "$@" "$alignment"
  else
    set -- "$@" "$argument"
  fi
  before_last=$last
  last=$argument
  seen=$((seen + 1))
done
exec "$real" "$@"

#!/usr/bin/env bash
# Installs the library to a scratch prefix and builds a C program with pkg-config against it,
# as a measurement program's author would, then runs it on the simulated unit.
set -euo pipefail
build=$1
cc=$2
source=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
# What the runtime and development packages hold.
for component in libordavex1 libordavex-dev; do
  cmake --install "$build" --component "$component" --prefix "$prefix" >/dev/null
done
pc=$(dirname "$(find "$prefix" -name ordavex.pc | head -n 1)")
[ -n "$pc" ] || { echo "ordavex.pc was not installed" >&2; exit 1; }
export PKG_CONFIG_PATH=$pc
"$cc" -std=c99 -Wall -Werror -o "$prefix/client" "$source" $(pkg-config --cflags --libs ordavex)
libdir=$(pkg-config --variable=libdir ordavex)
[ -e "$libdir/libordavex.so.1" ] || { echo "libordavex.so.1 missing from $libdir" >&2; exit 1; }
ORDAVEX_BACKEND=sim ORDAVEX_TIME_SCALE=10 LD_LIBRARY_PATH=$libdir "$prefix/client"

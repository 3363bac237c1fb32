#!/usr/bin/env bash
# Installs the built project into a scratch prefix, then builds and runs a tiny host
# against it twice: through find_package(bdforge) and through pkg-config.
set -euo pipefail
build=$1; src=$2; qtmajor=$3
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/bdforge/bdnav/navcmd.h"
test ! -e "$work/prefix/include/bdforge/muxer/metafield_p.h"

cmake -S "$src/host" -B "$work/host" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/host" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/host/host" "$work/index.bdmv"

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
libdir=$(pkg-config --variable=libdir bdforge)
flags=$(pkg-config --cflags --libs bdforge)
fpic=-fPIC # Qt requires position-independent hosts
# shellcheck disable=SC2086
g++ -std=c++17 $fpic "$src/host/main.cpp" -o "$work/host-pc" $flags
LD_LIBRARY_PATH="$libdir:${LD_LIBRARY_PATH:-}" "$work/host-pc" "$work/index2.bdmv"

#!/usr/bin/env bash
# Installs the built project into a scratch prefix, then builds and runs a tiny host
# against it twice: through find_package(bdforge) and through pkg-config.
set -euo pipefail
build=$1; src=$2; qtmajor=$3
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/bdforge/bdnav/navcmd.h"
test ! -e "$work/prefix/include/bdforge/muxer/metafield_p.h"
# Only the bdforge folder lands on the host's include path: no generic names.
test "$(ls "$work/prefix/include")" = bdforge

# One translation unit per public header, each including that header alone.
mkdir -p "$work/each"
(cd "$work/prefix/include" && find bdforge -name '*.h' | sort) | while read -r h; do
  n=$(printf '%s' "$h" | tr '/.' '__')
  printf '#include <%s>\n' "$h" > "$work/each/$n.cpp"
done

cmake -S "$src/host" -B "$work/host" -DCMAKE_PREFIX_PATH="$work/prefix" -DEACH_DIR="$work/each" >/dev/null
cmake --build "$work/host" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/host/host" "$work/index.bdmv"

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
libdir=$(pkg-config --variable=libdir bdforge)
flags=$(pkg-config --cflags --libs bdforge)
fpic=-fPIC # Qt requires position-independent hosts
# shellcheck disable=SC2086
g++ -std=c++17 $fpic "$src/host/main.cpp" -o "$work/host-pc" $flags
LD_LIBRARY_PATH="$libdir:${LD_LIBRARY_PATH:-}" "$work/host-pc" "$work/index2.bdmv"
for f in "$work"/each/*.cpp; do
  # shellcheck disable=SC2086
  g++ -std=c++17 $fpic -fsyntax-only $(pkg-config --cflags bdforge) "$f"
done

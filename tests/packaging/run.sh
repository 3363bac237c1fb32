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

# examples/demo.json through the library and through the CLI: the same disc, byte
# for byte. The clips are made as scripts/demo makes them, shorter.
mkdir -p "$work/demo/examples" "$work/demo/build/demo"
cp "$src/../../examples/demo.json" "$work/demo/examples/"
clip() {
  ffmpeg -nostdin -y -loglevel error \
    -f lavfi -i "$2=size=1920x1080:rate=24000/1001" \
    -f lavfi -i "sine=frequency=$3:sample_rate=48000" \
    -t 2 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -profile:v high -level 4.1 \
    -force_key_frames 'expr:gte(t,n_forced*1)' -x264-params keyint=600:min-keyint=1:scenecut=0:force-cfr=1 \
    -c:a ac3 -b:a 192k -ac 2 \
    -f mpegts -mpegts_m2ts_mode 1 -mpegts_pmt_start_pid 0x100 \
    -streamid 0:0x1011 -streamid 1:0x1100 \
    "$work/demo/build/demo/$1.m2ts"
}
clip menu smptehdbars 330
clip title1 testsrc2 440
clip title2 testsrc 550
QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" \
  "$work/host/project_host" "$work/demo/examples/demo.json" "$work/demo/host-disc" "$build/bin/tsMuxeR"
"$build/bin/bdforge" build "$work/demo/examples/demo.json" "$work/demo/cli-disc" >/dev/null
diff -r "$work/demo/host-disc" "$work/demo/cli-disc"
test -f "$work/demo/host-disc/BDMV/index.bdmv"

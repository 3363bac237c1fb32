#!/usr/bin/env bash
# Installs the built project into a scratch prefix and checks what a host gets:
#   - the installed layout (library named after its Qt build, headers, CMake package,
#     pkg-config file, the CLI and the tsMuxeR stand-in in bin/, schema and examples,
#     the manual page and the bash completion),
#   - the installed CLI runs from anywhere and reports its version,
#   - the library exports its public interface only, and a host's function named
#     like one of the library's does not replace it,
#   - a tiny host builds and runs through find_package and through pkg-config, and
#     every public header compiles alone (only the MatchString one needs Core5Compat),
#   - the installed example host builds with strict warnings and makes the demo disc,
#     the same as the installed CLI makes.
#   run.sh BUILD_DIR SOURCE_DIR QT_MAJOR [FFMPEG]
set -euo pipefail
build=$1; src=$2; qtmajor=$3; ffmpeg=${4:-ffmpeg}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fail() { echo "packaging: $*" >&2; exit 1; }

if [ "$qtmajor" = 6 ]; then name=bdforge; else name=bdforge-qt$qtmajor; fi
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
version=$(sed -n 's/^#define BDFORGE_VERSION_STRING "\(.*\)"$/\1/p' "$prefix/include/bdforge/util/version.h")
[ -n "$version" ] || fail "no BDFORGE_VERSION_STRING in the installed version.h"
major=${version%%.*}

# ---- layout
test -f "$prefix/include/bdforge/bdnav/navcmd.h"
test ! -e "$prefix/include/bdforge/muxer/metafield_p.h"
test ! -e "$prefix/include/bdforge/util/version.h.in"
# Only the bdforge folder lands on the host's include path: no generic names.
test "$(ls "$prefix/include")" = bdforge
lib=$prefix/lib/lib$name.so
test -f "$lib.$version" && test -L "$lib.$major" && test -L "$lib"
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "lib$name.so.$major" ] || fail "SONAME is '$soname', not lib$name.so.$major"
test -f "$prefix/lib/cmake/$name/${name}Config.cmake"
test -f "$prefix/lib/cmake/$name/${name}ConfigVersion.cmake"
test -f "$prefix/lib/pkgconfig/$name.pc"
test -x "$prefix/bin/$name" && test -x "$prefix/bin/tsMuxeR"
test -f "$prefix/share/bdforge/examples/project.schema.json"
test -f "$prefix/share/bdforge/examples/demo.json"
test -f "$prefix/share/bdforge/examples/host/main.cpp"
test -f "$prefix/share/man/man1/$name.1"
test -f "$prefix/share/bash-completion/completions/$name"
# Side by side with the other Qt build: everything that differs between the two
# carries the build's name; headers, examples and the tsMuxeR stand-in are the same.
(cd "$prefix" && find . -type f -o -type l) | sed 's|^\./||' | sort | while read -r f; do
  case "$f" in
    include/bdforge/*|share/bdforge/*|bin/tsMuxeR) ;;
    lib/lib"$name".so*|lib/cmake/"$name"/*|lib/pkgconfig/"$name".pc|bin/"$name") ;;
    share/man/man1/"$name".1|share/bash-completion/completions/"$name") ;;
    *) fail "installed file $f is not named after the Qt $qtmajor build ($name)" ;;
  esac
done

# ---- the installed CLI, with nothing on the library path: it finds the library
# through its run path, relative to itself, also once the tree has moved.
cli_version() {
  env -u LD_LIBRARY_PATH "$1/bin/$name" --version > "$work/version.txt"
  head -n 1 "$work/version.txt" | grep -qx "bdforge $version" || fail "$(cat "$work/version.txt")"
  sed -n 2p "$work/version.txt" | grep -q "^library $version, Qt $qtmajor\." || fail "$(cat "$work/version.txt")"
}
cli_version "$prefix"
loaded=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/$name" | sed -n "s|.*lib$name.so.$major => \(.*\) (0x.*|\1|p")
[ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$lib.$major")" ] \
  || fail "the installed CLI loads '$loaded', not the installed library"

# ---- exported symbols: the public interface only
# (Lists go through files: a grep -q that leaves a pipe early fails the pipeline.)
nm -D --defined-only "$lib" | awk '{print $3}' > "$work/exported.txt"
c++filt < "$work/exported.txt" > "$work/demangled.txt"
# Module state, test hooks and the standard library's template code stay inside.
for forbidden in packet_no packet_flags pts_value dts_value rgbColors; do
  grep -qx "$forbidden" "$work/exported.txt" && fail "exports internal state $forbidden"
done
if grep -E 'bdforge_test_|ForTest|_for_test|^(void |bool |typeinfo (name )?for |vtable for )?(std|__gnu_cxx)::' "$work/demangled.txt"; then
  fail "exports test hooks or standard library code (above)"
fi
# Every exported name is declared in the installed headers: the outermost name of
# each symbol (the class, namespace or function) appears there as a word.
sed -E 's/^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for|non-virtual thunk to) //; s/\(.*$//; s/\[abi:[^]]*\]//g; s/<.*$//; s/^.* //; s/::.*$//' \
  "$work/demangled.txt" | sort -u | grep -vxE '_edata|_end|__bss_start|_init|_fini' > "$work/names.txt"
find "$prefix/include" -name '*.h' -exec cat {} + > "$work/headers.txt"
while read -r n; do
  grep -qw -- "$n" "$work/headers.txt" || fail "exports $n, which no public header declares"
done < "$work/names.txt"
# The names the host guide promises stay exported.
sed 's/(.*//' "$work/demangled.txt" > "$work/functions.txt"
for kept in BuildBDFileName g_videoFormat locale tsMuxer bdforge_get_version bdforge_version \
            setTsMuxerProgram; do
  grep -qx "$kept" "$work/functions.txt" || fail "does not export $kept"
done

# ---- QRegExp (Core5Compat under Qt 6) shows in the MatchString header only, and
# neither the pkg-config file nor the CMake package asks for Core5Compat.
hits=$(cd "$prefix/include" && grep -rlE 'QRegExp|Core5Compat|QtCore5Compat' --include='*.h' . | grep -v 'muxer/matchstring.h' || true)
[ -z "$hits" ] || fail "QRegExp outside the MatchString header: $hits"
if grep -rq Core5Compat "$prefix/lib/pkgconfig/$name.pc" "$prefix/lib/cmake/$name"/*Targets*.cmake; then
  fail "the package requires Core5Compat"
fi

# One translation unit per public header, each including that header alone.
mkdir -p "$work/each"
(cd "$prefix/include" && find bdforge -name '*.h' | sort) | while read -r h; do
  n=$(printf '%s' "$h" | tr '/.' '__')
  printf '#include <%s>\n' "$h" > "$work/each/$n.cpp"
done
mv "$work/each/bdforge_muxer_matchstring_h.cpp" "$work/matchstring.cpp"

cmake -S "$src/host" -B "$work/host" -DCMAKE_PREFIX_PATH="$prefix" -DBDFORGE_PACKAGE="$name" \
  -DEACH_DIR="$work/each" -DMATCHSTRING_SOURCE="$work/matchstring.cpp" >/dev/null
cmake --build "$work/host" -j4 >/dev/null
LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" "$work/host/host" "$work/index.bdmv"

# A host defining BuildBDFileName builds a disc with the library's file names,
# running the installed tsMuxeR it names.
"$ffmpeg" -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=sample_rate=48000 \
  -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -force_key_frames 'expr:gte(t,n_forced*1)' \
  -c:a ac3 -ac 2 -f mpegts -mpegts_m2ts_mode 1 -mpegts_pmt_start_pid 0x100 \
  -streamid 0:0x1011 -streamid 1:0x1100 "$work/title.m2ts"
LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" QT_QPA_PLATFORM=offscreen \
  "$work/host/symbols" "$work/title.m2ts" "$work/disc" "$prefix/bin/tsMuxeR"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
libdir=$(pkg-config --variable=libdir "$name")
flags=$(pkg-config --cflags --libs "$name")
fpic=-fPIC # Qt requires position-independent hosts
# shellcheck disable=SC2086
g++ -std=c++17 $fpic "$src/host/main.cpp" -o "$work/host-pc" $flags
LD_LIBRARY_PATH="$libdir:${LD_LIBRARY_PATH:-}" "$work/host-pc" "$work/index2.bdmv"
cflags=$(pkg-config --cflags "$name")
# shellcheck disable=SC2086
printf '%s\0' "$work"/each/*.cpp | xargs -0 -n 8 -P 4 g++ -std=c++17 $fpic -fsyntax-only $cflags
compat=
[ "$qtmajor" = 6 ] && compat=$(pkg-config --cflags Qt6Core5Compat)
# shellcheck disable=SC2086
g++ -std=c++17 $fpic -fsyntax-only $cflags $compat "$work/matchstring.cpp"

# examples/demo.json through the library and through the installed CLI: the same
# disc, byte for byte. The clips are made as scripts/demo makes them, shorter.
mkdir -p "$work/demo/examples" "$work/demo/build/demo"
cp "$src/../../examples/demo.json" "$work/demo/examples/"
clip() {
  "$ffmpeg" -nostdin -y -loglevel error \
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
mkdir "$work/demo/host-preview"
# The example host, as installed, built against the installed package with its own
# strict warnings: it loads, checks, builds (with progress) and verifies the demo.
cmake -S "$prefix/share/bdforge/examples/host" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" \
  -DBDFORGE_PACKAGE="$name" >/dev/null
cmake --build "$work/example" >/dev/null
QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" \
  "$work/example/example_host" "$work/demo/examples/demo.json" "$work/demo/host-disc" \
  "$prefix/bin/tsMuxeR" "$work/demo/host-preview" > "$work/example.txt" \
  || fail "example host: $(cat "$work/example.txt")"
grep -q '^100%$' "$work/example.txt" && grep -q 'playable$' "$work/example.txt" \
  || fail "example host: $(cat "$work/example.txt")"
# The installed CLI, with the installed stand-in beside it.
env -u LD_LIBRARY_PATH "$prefix/bin/$name" build "$work/demo/examples/demo.json" "$work/demo/cli-disc" >/dev/null
diff -r "$work/demo/host-disc" "$work/demo/cli-disc"
# The host's menu pictures are the CLI's.
QT_QPA_PLATFORM=offscreen env -u LD_LIBRARY_PATH "$prefix/bin/$name" preview "$work/demo/cli-disc" \
  --out "$work/demo/cli-preview" >/dev/null
diff -r "$work/demo/host-preview" "$work/demo/cli-preview"
test -f "$work/demo/host-disc/BDMV/index.bdmv"

# The installed tree still works once moved elsewhere.
mv "$prefix" "$work/moved"
cli_version "$work/moved"

#!/usr/bin/env bash
# consume.sh SOURCE WORK [BUILD]
#   Builds the project plainly in WORK/build, as a subproject of host/ (which
#   links the consumer program to it), or takes the finished build BUILD
#   (whatever its sanitizers), installs it into a staging prefix that is then
#   moved, so nothing may depend on the path it was installed to, and uses
#   the moved prefix as an application would: every public header compiles
#   on its own with the one -I of pkg-config, and the consumer program is
#   built once through pkg-config and once through find_package(qvgfx); the
#   consumers run under scripts/isolate. Last, the programs and commands of
#   README.md's "Writing a program" run as the page writes them (readme.sh),
#   with HOME such that $HOME/osd is the moved prefix.
#   CMAKE, GENERATOR, CXX, PKG_CONFIG and LAUNCHER (a compiler launcher such as ccache,
#   may be empty) come from the environment.
set -euo pipefail
src=$(readlink -f "$1")
work=$(mkdir -p "$2" && readlink -f "$2")
build=${3:-}
: "${CMAKE:=cmake}" "${CXX:=c++}" "${PKG_CONFIG:=pkg-config}" "${LAUNCHER:=}" "${GENERATOR:=Ninja}"
jobs=${QV_CONSUME_JOBS:-4}
step() { echo "== $*"; }

programs=()
if [ -z "$build" ]; then
  # The build folder stays between runs, so a later run only rebuilds what changed.
  step "plain build of the libraries and programs inside a host project"
  # The host switches its own tests on; ours stay off by default all the same.
  "$CMAKE" -S "$src/tests/install/host" -B "$work/build" -G "$GENERATOR" -DQV_TREE="$src" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$CXX" \
    ${LAUNCHER:+-DCMAKE_C_COMPILER_LAUNCHER="$LAUNCHER" -DCMAKE_CXX_COMPILER_LAUNCHER="$LAUNCHER"} >/dev/null
  "$CMAKE" --build "$work/build" -j "$jobs" >/dev/null
  build=$work/build
  programs+=("$work/build/consumer")
fi

step "install into a staging prefix, then move it"
rm -rf "$work/stage" "$work/prefix" "$work/home" "$work/consumer-cmake"
"$CMAKE" --install "$build" --prefix "$work/stage" >/dev/null
# Where README.md installs it: $HOME/osd.
mkdir -p "$work/home"
mv "$work/stage" "$work/home/osd"
prefix=$work/home/osd
if grep -rl "$work/stage" "$prefix"; then
  echo "consume: the files above name the staging prefix" >&2
  exit 1
fi
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig

step "each public header alone, with the pkg-config flags only"
cflags=$("$PKG_CONFIG" --cflags qvgfxsvr)
bad=0
for h in "$prefix"/include/qvgfx/*.h; do
  if ! "$CXX" -std=c++17 -fsyntax-only $cflags -x c++ "$h"; then
    echo "consume: $(basename "$h") does not compile on its own" >&2
    bad=1
  fi
done
[ "$bad" = 0 ]

step "every library links through its pkg-config file and loads from the moved prefix"
for pc in "$prefix"/lib/pkgconfig/*.pc; do
  name=$(basename "$pc" .pc)
  echo 'int main() { return 0; }' | "$CXX" -x c++ - -Wl,--no-as-needed \
    $("$PKG_CONFIG" --cflags --libs "$name") -Wl,-rpath,"$prefix/lib" -o "$work/link-$name"
  "$work/link-$name"
done

step "consumer through pkg-config"
"$CXX" -std=c++17 "$src/tests/install/consumer/consumer.cpp" $cflags \
  $("$PKG_CONFIG" --libs qvgfxsvr) -Wl,-rpath,"$prefix/lib" -o "$work/consumer-pkgconfig"

step "consumer through find_package"
"$CMAKE" -S "$src/tests/install/consumer" -B "$work/consumer-cmake" -G "$GENERATOR" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
"$CMAKE" --build "$work/consumer-cmake" >/dev/null

programs+=("$work/consumer-pkgconfig" "$work/consumer-cmake/consumer")
for program in "${programs[@]}"; do
  step "run $program"
  "$src/scripts/isolate" "$program"
done

step "the programs of README.md, as written there"
"$src/tests/install/readme.sh" "$src" "$work/home" "$work/readme"

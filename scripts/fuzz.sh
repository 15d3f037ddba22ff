#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 in build-fuzz/ and runs one of them.
#   scripts/fuzz.sh TARGET [SECONDS] [extra libFuzzer options, e.g. -runs=1000000]
#   scripts/fuzz.sh build            (only builds every target)
# TARGET: json binbuf binfile patcher expr seq. Seeds come from fuzz/corpus/TARGET
# and fuzz/regressions/TARGET; new inputs go to build-fuzz/fuzz/corpus/TARGET.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:?usage: scripts/fuzz.sh TARGET|build [SECONDS] [libFuzzer options]}"
shift
seconds=""
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi
# clang-14 and its sanitizer and libFuzzer runtimes (not needed by the normal build).
need=()
for p in clang-14 libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
bash "$here/scripts/setup.sh"
build="$here/build-fuzz"
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=time_macros
if [ ! -f "$build/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=OFF \
    -DCMAKE_PROJECT_Kiv_INCLUDE="$here/fuzz/KivFuzzHook.cmake" >/dev/null
fi
if [ "$target" = build ]; then
  cmake --build "$build" -j "${KIV_JOBS:-$(nproc)}" --target kiv_fuzz_all
  exit 0
fi
cmake --build "$build" -j "${KIV_JOBS:-$(nproc)}" --target "kiv_fuzz_$target"
corpus="$build/fuzz/corpus/$target"
crashes="$build/fuzz/crashes/$target"
mkdir -p "$corpus" "$crashes"
seeds=("$here/fuzz/corpus/$target")
[ -d "$here/fuzz/regressions/$target" ] && seeds+=("$here/fuzz/regressions/$target")
opts=(-artifact_prefix="$crashes/" -print_final_stats=1)
[ -f "$here/fuzz/$target.dict" ] && opts+=(-dict="$here/fuzz/$target.dict")
[ -n "$seconds" ] && opts+=(-max_total_time="$seconds")
# Anything a loaded patcher writes by a relative name lands here.
mkdir -p "$build/fuzz/work"
cd "$build/fuzz/work"
exec "$build/fuzz/kiv_fuzz_$target" "${opts[@]}" "$@" "$corpus" "${seeds[@]}"

#!/usr/bin/env bash
# Configures and builds (installing what is missing first).
#   KIV_BUILD_DIR    the build folder (default build/)
#   KIV_BUILD_TYPE   its build type when first configured (default RelWithDebInfo)
#   KIV_CMAKE_ARGS   more configure arguments when first configured
#   KIV_TARGETS      what to build (default everything); KIV_JOBS the parallelism
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=time_macros
dir="${KIV_BUILD_DIR:-$here/build}"
if [ ! -f "$dir/build.ninja" ]; then
  # shellcheck disable=SC2086
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${KIV_BUILD_TYPE:-RelWithDebInfo}" ${KIV_CMAKE_ARGS:-} >/dev/null
fi
cmake --build "$dir" -j "${KIV_JOBS:-$(nproc)}" ${KIV_TARGETS:+--target $KIV_TARGETS}

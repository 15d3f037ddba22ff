#!/usr/bin/env bash
# Configures and builds (installing what is missing first).
#   KIV_BUILD_DIR    the build folder (default build/)
#   KIV_BUILD_TYPE   its build type when first configured (default RelWithDebInfo)
#   KIV_CMAKE_ARGS   more configure arguments when first configured
#   KIV_TARGETS      what to build (default everything); KIV_JOBS the parallelism
#   KIV_WERROR=1     warnings in our own sources fail the build (when first configured)
#   KIV_DEBUG_INFO   the debug information flag, e.g. -g0 (when first configured)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
# Precompiled headers are cached too: their units hash the header's content
# (a few hundred megabytes, hashed once a build through the inode cache); it
# is written just before they compile.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1 CCACHE_INODECACHE=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
dir="${KIV_BUILD_DIR:-$here/build}"
if [ ! -f "$dir/build.ninja" ]; then
  # shellcheck disable=SC2086
  args=()
  [ "${KIV_WERROR:-0}" = 1 ] && args+=(-DKIV_WERROR=ON)
  [ -n "${KIV_DEBUG_INFO:-}" ] && args+=("-DKIV_DEBUG_INFO=$KIV_DEBUG_INFO")
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${KIV_BUILD_TYPE:-RelWithDebInfo}" ${KIV_CMAKE_ARGS:-} \
    "${args[@]}" >/dev/null
fi
cmake --build "$dir" -j "${KIV_JOBS:-$(nproc)}" ${KIV_TARGETS:+--target $KIV_TARGETS}

#!/usr/bin/env bash
# Sourced by scripts/sanitize.sh and scripts/fuzz.sh: the ASan + UBSan tree,
# build-asan/, built with clang-14. The sanitized tests and the fuzz targets
# share it (its kernel also carries libFuzzer's coverage), so a full test run
# compiles the kernel twice, not three times. KIV_BUILD_TYPE (default Debug)
# and KIV_DEBUG_INFO (CI: line tables only) apply when it is first configured.
#   asan_tree_build [targets…]    builds them (everything when none is named)
asan_tree="$here/build-asan"
asan_tree_build() {
  CC=clang-14 CXX=clang++-14 KIV_BUILD_DIR="$asan_tree" KIV_BUILD_TYPE="${KIV_BUILD_TYPE:-Debug}" KIV_TARGETS="$*" \
    KIV_DEBUG_INFO="${KIV_DEBUG_INFO:+-g1}" \
    KIV_CMAKE_ARGS="-DKIV_SANITIZE=address -DKIV_BUILD_BENCH=OFF -DCMAKE_PROJECT_Kiv_INCLUDE=$here/fuzz/KivFuzzHook.cmake" \
    bash "$here/scripts/build.sh"
}

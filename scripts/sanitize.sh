#!/usr/bin/env bash
# Sanitizer runs.
#   scripts/sanitize.sh [address|thread|all]   (default: all)
# address: builds build-asan/ with ASan + UBSan (clang-14; the fuzz targets share the
#          tree: scripts/asan_tree.sh) and runs every test (all run headless).
# thread:  builds build-tsan/ with TSan and runs every test too (clocks and schedulers,
#          buses, the MIDI ring, workers and the multigraph scheduler run threads).
# Any sanitizer report fails the test that caused it. KIV_JOBS sets the parallelism;
# KIV_DEBUG_INFO set (CI) gives these trees line tables only, what their reports need;
# KIV_BUILD_ONLY=1 builds the trees and runs nothing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
which="${1:-all}"
jobs="${KIV_JOBS:-$(nproc)}"
# Tests run without a display whatever the caller's session.
unset DISPLAY WAYLAND_DISPLAY

# The plug-in API's clock_gettime: a sanitizer's runtime comes first in every
# sanitized program and defines clock_gettime unversioned, so an external's
# call reaches it rather than the framework's. The check of the framework's
# bindings runs in the normal pass (so does the external fixture, which the
# sanitized trees leave out of their suites: tests/CMakeLists.txt).
not_sanitized='^kivapi_outside$'

# shellcheck source=scripts/asan_tree.sh
. "$here/scripts/asan_tree.sh"

build_tree() { # dir sanitizer
  KIV_BUILD_DIR="$1" KIV_BUILD_TYPE=Debug KIV_TARGETS="" KIV_DEBUG_INFO="${KIV_DEBUG_INFO:+-g1}" \
    KIV_CMAKE_ARGS="-DKIV_SANITIZE=$2 -DKIV_BUILD_BENCH=OFF" bash "$here/scripts/build.sh"
}

run_address() {
  local dir="$asan_tree"
  asan_tree_build
  [ "${KIV_BUILD_ONLY:-0}" = 1 ] && return 0
  # allocator_may_return_null: the allocation-failure paths are tested with absurd sizes,
  # which must fail as malloc does rather than stop the run.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:allocator_may_return_null=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  # Mesa's offscreen GL keeps a few blocks of its own past the last context.
  # fontconfig's loaded configuration holds blocks the checker cannot trace
  # to a pointer (the test programs check before exit's FcFini frees them);
  # its frames have no frame pointers, so only its file name matches.
  cat >"$dir/lsan.supp" <<'EOF2'
leak:libOSMesa.so
leak:libfontconfig.so
EOF2
  export LSAN_OPTIONS="suppressions=$dir/lsan.supp"
  # The offscreen GL rasterises on the calling thread: its worker threads,
  # still ending when the leak checker stops the world at exit, crash the
  # checker's tracer (in-process sketch tests, depending on timing).
  export LP_NUM_THREADS=0
  # clang's unoptimised ASan frames are half as large again as gcc's: the
  # application's deepest patcher loads need more than the usual 8 MB of stack.
  ulimit -S -s 32768 2>/dev/null || true
  # Each test here is a whole suite in one process (tests/CMakeLists.txt says
  # why and what the suites leave out). One more than the processors, as in
  # the normal pass.
  (cd "$dir" && ctest --output-on-failure -j "$((jobs + 1))" --timeout 1800 -E "$not_sanitized")
}

run_thread() {
  local dir="$here/build-tsan"
  build_tree "$dir" thread
  [ "${KIV_BUILD_ONLY:-0}" = 1 ] && return 0
  cat >"$dir/tsan.supp" <<'EOF'
# JUCE (uninstrumented) stops its timer thread through its own atomics, which TSan cannot see.
race:juce::Timer::TimerThread::~TimerThread
# Its leak counters are set up under a static guard in that uninstrumented code
# (named pipes made on one thread and then another).
race:juce::LeakedObjectDetector
EOF
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1:suppressions=$dir/tsan.supp"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 1800 -E "$not_sanitized")
}

case "$which" in
  address) run_address ;;
  thread) run_thread ;;
  all) run_address; run_thread ;;
  *) echo "usage: $0 [address|thread|all]" >&2; exit 2 ;;
esac

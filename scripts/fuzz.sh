#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 in build-fuzz/ (ASan + UBSan, the kernel with
# libFuzzer's coverage) and runs them. KIV_BUILD_TYPE (when first configured) and
# KIV_DEBUG_INFO (CI: line tables only) as for scripts/build.sh.
#   scripts/fuzz.sh TARGET [SECONDS] [extra libFuzzer options, e.g. -runs=1000000]
#   scripts/fuzz.sh all SECONDS      (every target for SECONDS, KIV_JOBS at a time)
#   scripts/fuzz.sh build            (only builds every target)
# TARGET: json binbuf binfile patcher expr seq prefs translation midi image svg. Seeds come from
# fuzz/corpus/TARGET and fuzz/regressions/TARGET; new inputs go to
# build-fuzz/fuzz/corpus/TARGET, a failing input to build-fuzz/fuzz/crashes/TARGET.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:?usage: scripts/fuzz.sh TARGET|all|build [SECONDS] [libFuzzer options]}"
shift
seconds=""
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi
build="$here/build-fuzz"
jobs="${KIV_JOBS:-$(nproc)}"

build_targets() { # targets…
  CC=clang-14 CXX=clang++-14 KIV_BUILD_DIR="$build" KIV_TARGETS="$*" KIV_DEBUG_INFO="${KIV_DEBUG_INFO:+-g1}" \
    KIV_CMAKE_ARGS="-DKIV_SANITIZE=address -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=OFF -DCMAKE_PROJECT_Kiv_INCLUDE=$here/fuzz/KivFuzzHook.cmake" \
    bash "$here/scripts/build.sh"
}

case "$target" in
  build)
    build_targets kiv_fuzz_all
    exit 0 ;;
  all)
    [ -n "$seconds" ] || { echo "usage: scripts/fuzz.sh all SECONDS" >&2; exit 2; }
    build_targets kiv_fuzz_all
    mapfile -t targets < <(cd "$build/fuzz" && ls kiv_fuzz_* | sed 's/^kiv_fuzz_//')
    # Each target in a process of its own, KIV_JOBS at a time; any failure fails the pass.
    logs="$build/fuzz/logs"
    mkdir -p "$logs"
    printf '%s\n' "${targets[@]}" |
      xargs -P "$jobs" -I{} sh -c \
        'KIV_FUZZ_NOBUILD=1 bash "$0" {} "$1" >"$2/{}.log" 2>&1 && echo "fuzz {}: ok" || { echo "fuzz {}: FAILED"; tail -n 60 "$2/{}.log"; exit 1; }' \
        "$0" "$seconds" "$logs"
    exit 0 ;;
esac

[ -n "${KIV_FUZZ_NOBUILD:-}" ] || build_targets "kiv_fuzz_$target"
corpus="$build/fuzz/corpus/$target"
crashes="$build/fuzz/crashes/$target"
mkdir -p "$corpus" "$crashes"
seeds=("$here/fuzz/corpus/$target")
[ -d "$here/fuzz/regressions/$target" ] && seeds+=("$here/fuzz/regressions/$target")
# The shared JSON conformance cases, read in place.
conformance="$here/../shared/data/json-conformance"
[ "$target" = json ] && [ -d "$conformance" ] && seeds+=("$conformance")
opts=(-artifact_prefix="$crashes/" -print_final_stats=1)
[ -f "$here/fuzz/$target.dict" ] && opts+=(-dict="$here/fuzz/$target.dict")
[ -n "$seconds" ] && opts+=(-max_total_time="$seconds")
# Anything a loaded patcher writes by a relative name lands here.
mkdir -p "$build/fuzz/work"
cd "$build/fuzz/work"
exec "$build/fuzz/kiv_fuzz_$target" "${opts[@]}" "$@" "$corpus" "${seeds[@]}"

#!/usr/bin/env bash
# Builds the fuzz targets in build-asan/ (clang-14, ASan + UBSan, the kernel with
# libFuzzer's coverage; the sanitized tests share the tree: scripts/asan_tree.sh)
# and runs them.
#   scripts/fuzz.sh TARGET [SECONDS] [extra libFuzzer options, e.g. -runs=1000000]
#   scripts/fuzz.sh all SECONDS      (every target for SECONDS, KIV_JOBS at a time)
#   scripts/fuzz.sh ci               (CI's pass: the same answer every run on the same code)
#   scripts/fuzz.sh build            (only builds every target)
# TARGET: json binbuf binfile patcher expr seq prefs translation midi image svg. Seeds come from
# fuzz/corpus/TARGET and fuzz/regressions/TARGET; new inputs go to
# build-asan/fuzz/corpus/TARGET, a failing input to build-asan/fuzz/crashes/TARGET.
# What random fuzzing finds is kept in fuzz/regressions/TARGET (and made a test).
#
# The ci pass runs every target, KIV_JOBS at a time: each replays all its seeds,
# then mutates with a fixed seed for a fixed number of executions into a corpus
# folder made afresh (build-asan/fuzz/ci/), so its result depends on the code
# alone. Any crash, leak, sanitizer report or timeout fails it with the target's
# log. Knobs:
#   KIV_FUZZ_RUNS      executions of each target after its seeds (default 1000)
#   KIV_FUZZ_TIMEOUT   seconds one input may take before it counts as a hang (default 60)
#   KIV_FUZZ_NOBUILD=1 runs what build-asan/ holds without building first
#   KIVFUZZ_VERBOSE=1  keeps the kernel's posts (to look at one input)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:?usage: scripts/fuzz.sh TARGET|all|ci|build [SECONDS] [libFuzzer options]}"
shift
seconds=""
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi
# shellcheck source=scripts/asan_tree.sh
. "$here/scripts/asan_tree.sh"
build="$asan_tree"
jobs="${KIV_JOBS:-$(nproc)}"

build_targets() { asan_tree_build "$@"; }

# The seed folders of target $1, into the array seeds.
seeds_of() {
  seeds=("$here/fuzz/corpus/$1")
  [ -d "$here/fuzz/regressions/$1" ] && seeds+=("$here/fuzz/regressions/$1")
  # The shared JSON conformance cases, read in place.
  local conformance="$here/../shared/data/json-conformance"
  [ "$1" = json ] && [ -d "$conformance" ] && seeds+=("$conformance")
  return 0
}

list_targets() { (cd "$build/fuzz" && ls kiv_fuzz_* | sed 's/^kiv_fuzz_//'); }

case "$target" in
  build)
    build_targets kiv_fuzz_all
    exit 0 ;;
  all)
    [ -n "$seconds" ] || { echo "usage: scripts/fuzz.sh all SECONDS" >&2; exit 2; }
    [ -n "${KIV_FUZZ_NOBUILD:-}" ] || build_targets kiv_fuzz_all
    mapfile -t targets < <(list_targets)
    # Each target in a process of its own, KIV_JOBS at a time; any failure fails the pass.
    logs="$build/fuzz/logs"
    mkdir -p "$logs"
    printf '%s\n' "${targets[@]}" |
      xargs -P "$jobs" -I{} sh -c \
        'KIV_FUZZ_NOBUILD=1 bash "$0" {} "$1" >"$2/{}.log" 2>&1 && echo "fuzz {}: ok" || { echo "fuzz {}: FAILED"; tail -n 60 "$2/{}.log"; exit 1; }' \
        "$0" "$seconds" "$logs"
    exit 0 ;;
  ci)
    [ -n "${KIV_FUZZ_NOBUILD:-}" ] || build_targets kiv_fuzz_all
    mapfile -t targets < <(list_targets)
    out="$build/fuzz/ci"
    rm -rf "$out"
    mkdir -p "$out/logs"
    # Stack and library addresses the same every run, where the system lets us.
    norandom=()
    setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)
    export here build out
    export KIV_FUZZ_RUNS="${KIV_FUZZ_RUNS:-1000}" KIV_FUZZ_TIMEOUT="${KIV_FUZZ_TIMEOUT:-60}"
    ci_one() { # target [command the target runs under…]; one line of its outcome on stdout
      local t="$1" log="$out/logs/$1.log" seeds opts
      shift
      seeds_of "$t"
      mkdir -p "$out/corpus/$t" "$out/crashes/$t" "$out/work/$t"
      # The seeds (and the empty input libFuzzer tries first) come on top of the mutations.
      opts=(-seed=1 -runs=$(($(find "${seeds[@]}" -type f | wc -l) + 1 + KIV_FUZZ_RUNS))
            -timeout="$KIV_FUZZ_TIMEOUT" -reload=0 -print_final_stats=1 -artifact_prefix="$out/crashes/$t/")
      [ -f "$here/fuzz/$t.dict" ] && opts+=(-dict="$here/fuzz/$t.dict")
      # A working folder of its own: what a loaded patcher writes by a relative name.
      if (cd "$out/work/$t" && exec "$@" "$build/fuzz/kiv_fuzz_$t" "${opts[@]}" "$out/corpus/$t" "${seeds[@]}") \
           >"$log" 2>&1; then
        # What depends on the code alone: coverage, corpus, executions, new inputs.
        local cov stats
        cov="$(grep -a 'DONE' "$log" | tail -n 1 | grep -o 'cov: [0-9]* ft: [0-9]* corp: [0-9]*/[0-9]*[a-zA-Z]*' || true)"
        stats="$(grep -a -E '^stat::(number_of_executed_units|new_units_added):' "$log" | sed 's/^stat:://; s/: */=/' | tr '\n' ' ')"
        echo "fuzz $t: ok  $cov  $stats"
      else
        echo "fuzz $t: FAILED"
        touch "$out/logs/$t.failed"
        return 1
      fi
    }
    export -f ci_one seeds_of
    start=$SECONDS
    status=0
    printf '%s\n' "${targets[@]}" |
      xargs -P "$jobs" -I{} bash -c 'ci_one "$@"' _ {} "${norandom[@]}" | tee "$out/outcome.txt" || status=$?
    # In the targets' order, to compare one pass with another.
    sort -o "$out/outcome.txt" "$out/outcome.txt"
    for t in "${targets[@]}"; do
      [ -f "$out/logs/$t.failed" ] || continue
      echo "== fuzz $t: the end of $out/logs/$t.log"
      tail -n 60 "$out/logs/$t.log"
    done
    echo "fuzz ci: ${#targets[@]} targets, $KIV_FUZZ_RUNS executions each after the seeds, $((SECONDS - start)) s"
    [ "$status" = 0 ] || { echo "fuzz ci: FAILED" >&2; exit 1; }
    exit 0 ;;
esac

[ -n "${KIV_FUZZ_NOBUILD:-}" ] || build_targets kiv_fuzz_all
corpus="$build/fuzz/corpus/$target"
crashes="$build/fuzz/crashes/$target"
mkdir -p "$corpus" "$crashes"
seeds_of "$target"
opts=(-artifact_prefix="$crashes/" -print_final_stats=1)
[ -f "$here/fuzz/$target.dict" ] && opts+=(-dict="$here/fuzz/$target.dict")
[ -n "$seconds" ] && opts+=(-max_total_time="$seconds")
# Anything a loaded patcher writes by a relative name lands here.
mkdir -p "$build/fuzz/work"
cd "$build/fuzz/work"
exec "$build/fuzz/kiv_fuzz_$target" "${opts[@]}" "$@" "$corpus" "${seeds[@]}"

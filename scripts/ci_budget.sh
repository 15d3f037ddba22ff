#!/usr/bin/env bash
# Times CI on a small machine: `bash .ci/run` in a fresh clone of HEAD, on two
# processors, first cold (no compiler cache at all), then warm (a second fresh
# clone, the compiler cache on and already filled by an earlier run of the
# same tree in the same folder).
#   scripts/ci_budget.sh [cold] [fill] [warm]    (default: cold warm)
#     cold   the compiler cache off
#     fill   the cache on, emptied first: CI's builds alone, which leave it filled
#     warm   the cache on as it is; an empty one is filled first (a fill run)
#   KIV_BUDGET_CPUS   the processors to run on (default 0,1)
#   KIV_BUDGET_DIR    where the clones, logs and the cache go (default a new temporary folder)
# The warm run's cache is KIV_BUDGET_DIR/ccache, private to these runs, so
# nothing else's build fills it. Prints each run's time and the per-phase
# times from its log; the logs stay.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cpus="${KIV_BUDGET_CPUS:-0,1}"
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(cold warm)
for r in "${runs[@]}"; do
  case "$r" in cold | fill | warm) ;; *) echo "usage: $0 [cold] [fill] [warm]" >&2; exit 2 ;; esac
done

work="${KIV_BUDGET_DIR:-$(mktemp -d)}"
mkdir -p "$work"
# CI clones into a folder whose sibling is shared/.
shared="$(cd "$here/.." && pwd)/shared"
[ -e "$work/shared" ] || ln -s "$shared" "$work/shared"
# The clone's HEAD is this worktree's commit, whatever branch it is on.
commit="$(git -C "$here" rev-parse HEAD)"
ncpu=$(( $(tr ',' '\n' <<<"$cpus" | wc -l) ))
cache="$work/ccache"
echo "ci_budget: $commit on processors $cpus; logs in $work"

# The clone's folder is the same for both runs (cache keys hold no absolute
# path of ours, but one folder keeps that from mattering).
timed_run() { # name, then env assignments
  local name="$1"
  shift
  rm -rf "$work/kiv"
  git clone -q "$here" "$work/kiv"
  git -C "$work/kiv" checkout -q --detach "$commit"
  local log="$work/$name.log" start end rc=0
  start=$(date +%s)
  (cd "$work/kiv" && env "$@" KIV_JOBS="$ncpu" taskset -c "$cpus" bash .ci/run) >"$log" 2>&1 || rc=$?
  end=$(date +%s)
  local t=$((end - start))
  printf 'ci_budget: %s run %dm%02ds (exit %d)\n' "$name" $((t / 60)) $((t % 60)) "$rc"
  grep '^== ' "$log" | sed 's/^/  /' || true
  [ "$rc" = 0 ] || { echo "ci_budget: the $name run failed; its log: $log" >&2; tail -n 40 "$log" >&2; }
  rm -rf "$work/kiv"
  return "$rc"
}

fill() {
  rm -rf "$cache"
  timed_run fill -u CCACHE_DISABLE CCACHE_DIR="$cache" CCACHE_MAXSIZE=30G KIV_BUILD_ONLY=1
}

status=0
for r in "${runs[@]}"; do
  case "$r" in
    cold) timed_run cold CCACHE_DISABLE=1 || status=1 ;;
    fill) fill || status=1 ;;
    warm)
      if [ ! -d "$cache" ] || [ -z "$(find "$cache" -type f -name '*R' -print -quit)" ]; then
        fill || status=1
      fi
      CCACHE_DIR="$cache" ccache -z >/dev/null
      timed_run warm -u CCACHE_DISABLE CCACHE_DIR="$cache" CCACHE_MAXSIZE=30G || status=1
      # How much of it the cache served.
      CCACHE_DIR="$cache" ccache -s | grep -E '^ *(Hits|Misses):' | sed 's/^ */  ccache /' ;;
  esac
done
exit "$status"

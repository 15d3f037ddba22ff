#!/usr/bin/env bash
# Instruction-count gate: runs a few small fixed workloads under callgrind and
# fails when a count exceeds its ceiling in bench/callgrind_ceilings.txt by
# more than the margin. Counts repeat exactly on one machine and build, so a
# rise is a regression, not noise; wall-clock goals stay in the benchmarks.
#
#   scripts/callgrind_gate.sh [--update] [CASE ...]
#     --update   write the measured counts as the new ceilings (after a change
#                that is meant to cost more, or less)
#   KIV_BUILD_DIR          the build folder (default build/)
#   KIV_GATE_MARGIN        allowed rise over a ceiling, percent (default 3)
#   KIV_JOBS               cases run at once (default 2)
#
# Only the main thread is counted: the timer thread wakes by the wall clock,
# and under valgrind that varies from run to run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KIV_BUILD_DIR:-$here/build}"
ceilings="$here/bench/callgrind_ceilings.txt"
margin="${KIV_GATE_MARGIN:-3}"
jobs="${KIV_JOBS:-2}"

update=0
wanted=()
for arg in "$@"; do
  case "$arg" in
    --update) update=1 ;;
    -*) echo "callgrind_gate: unknown option $arg" >&2; exit 2 ;;
    *) wanted+=("$arg") ;;
  esac
done

if ! command -v valgrind >/dev/null 2>&1; then
  echo "callgrind_gate: valgrind is not installed; skipped"
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.config" "$work/patches" "$work/out"
python3 "$here/bench/workloads/genpatch.py" empty "$work/patches" >/dev/null
python3 "$here/bench/workloads/genpatch.py" chain 1000 "$work/patches" >/dev/null
python3 "$here/bench/workloads/genpatch.py" fanout 1000 "$work/patches" >/dev/null

kiv="$build/bin/kiv"
paint="$build/bench/kiv_bench_canvas_paint"
plugin="$build/bench/kiv_bench_plugin_perform"

# name | what counts (all = the whole main thread, else a function) | command
cases=(
  "kiv_empty|all|$kiv -nogui -time=0 $work/patches/empty.kivpat"
  "kiv_chain1000|all|$kiv -nogui -time=0 $work/patches/chain1000.kivpat"
  "kiv_fanout1000|all|$kiv -nogui -time=0 $work/patches/fanout1000.kivpat"
  "paint_plain|kivbench_measured|$paint --once=plain"
  "paint_canvas|kivbench_measured|$paint --once=canvas"
  "paint_canvas_tick|kivbench_measured|$paint --once=canvas_tick"
  # Dragonfly Plate, 1,000 blocks of 64: through the wrapper and called bare.
  "plugin_perform|kivbench_measured|$plugin --once=perform"
  "plugin_harness|kivbench_measured|$plugin --once=harness"
)

selected=()
for c in "${cases[@]}"; do
  name="${c%%|*}"
  if [ ${#wanted[@]} -eq 0 ] || printf '%s\n' "${wanted[@]}" | grep -qx "$name"; then
    selected+=("$c")
  fi
done
[ ${#selected[@]} -gt 0 ] || { echo "callgrind_gate: no such case: ${wanted[*]}" >&2; exit 2; }

# One case: runs it in a fixed, small environment and writes its count (or
# "error ...") to $work/out/NAME.
measure() {
  local name="$1" scope="$2" cmd="$3" toggle=()
  [ "$scope" = all ] || toggle=("--toggle-collect=$scope")
  local out="$work/out/$name.cg"
  # shellcheck disable=SC2086
  if ! (cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
        LANG=C LC_ALL=C TMPDIR="$work" \
        valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$out" "${toggle[@]}" \
        $cmd >"$work/out/$name.log" 2>&1); then
    echo "error: exit status $? (see below)" >"$work/out/$name"
    tail -n 20 "$work/out/$name.log" >>"$work/out/$name"
    return
  fi
  # The main thread's file is NAME.cg-01; its totals line has the count.
  local count
  count="$(awk '/^(totals|summary):/ {print $2; exit}' "$out-01" 2>/dev/null || true)"
  if [ -z "$count" ]; then
    echo "error: no count in the callgrind output" >"$work/out/$name"
  else
    echo "$count" >"$work/out/$name"
  fi
}

start=$SECONDS
running=0
for c in "${selected[@]}"; do
  IFS='|' read -r name scope cmd <<<"$c"
  if [ "$scope" != all ] && [ ! -x "${cmd%% *}" ]; then
    echo "missing: ${cmd%% *}" >"$work/out/$name"
    continue
  fi
  measure "$name" "$scope" "$cmd" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

ceiling_of() { awk -v n="$1" '$1 == n {print $2; exit}' "$ceilings" 2>/dev/null || true; }

failed=0
declare -A measured=()
printf '%-20s %15s %15s %8s\n' case instructions ceiling change
for c in "${selected[@]}"; do
  name="${c%%|*}"
  result="$(cat "$work/out/$name" 2>/dev/null || echo "error: not run")"
  if ! [[ "$result" =~ ^[0-9]+$ ]]; then
    printf '%-20s %s\n' "$name" "$result"
    failed=1
    continue
  fi
  measured[$name]="$result"
  ceiling="$(ceiling_of "$name")"
  if [ -z "$ceiling" ]; then
    printf '%-20s %15s %15s %8s\n' "$name" "$result" "-" "new"
    if [ "$update" = 0 ]; then failed=1; fi
    continue
  fi
  change="$(awk -v m="$result" -v c="$ceiling" 'BEGIN {printf "%+.2f%%", (m - c) * 100 / c}')"
  over="$(awk -v m="$result" -v c="$ceiling" -v p="$margin" 'BEGIN {print (m > c * (1 + p / 100)) ? 1 : 0}')"
  printf '%-20s %15s %15s %8s%s\n' "$name" "$result" "$ceiling" "$change" "$([ "$over" = 1 ] && echo "  OVER")"
  if [ "$over" = 1 ] && [ "$update" = 0 ]; then failed=1; fi
done

# The wrapper's "perform" costs at most 3% more than the bare call it wraps.
if [ -n "${measured[plugin_perform]:-}" ] && [ -n "${measured[plugin_harness]:-}" ]; then
  p="${measured[plugin_perform]}" h="${measured[plugin_harness]}"
  rel="$(awk -v p="$p" -v h="$h" 'BEGIN {printf "%+.2f%%", (p - h) * 100 / h}')"
  if awk -v p="$p" -v h="$h" 'BEGIN {exit !(p > h * 1.03)}'; then
    printf '%-20s %s over the bare call  OVER 3%%\n' "plugin_perform" "$rel"
    failed=1
  else
    printf '%-20s %s over the bare call\n' "plugin_perform" "$rel"
  fi
fi

if [ "$update" = 1 ]; then
  # Keep the ceilings of cases not run this time.
  tmp="$ceilings.tmp"
  {
    echo "# Callgrind instruction counts (main thread) that scripts/callgrind_gate.sh allows,"
    echo "# plus its margin. Written by scripts/callgrind_gate.sh --update."
    for c in "${cases[@]}"; do
      name="${c%%|*}"
      value="${measured[$name]:-$(ceiling_of "$name")}"
      if [ -n "$value" ]; then echo "$name $value"; fi
    done
  } >"$tmp"
  mv "$tmp" "$ceilings"
  echo "callgrind_gate: ceilings written to ${ceilings#"$here"/}"
  [ "$failed" = 0 ] || exit 1
  exit 0
fi

echo "callgrind_gate: $((SECONDS - start)) s, margin ${margin}%"
if [ "$failed" != 0 ]; then
  echo "callgrind_gate: FAILED (a count rose past its ceiling, or a case did not run;" \
    "after an intended change: scripts/callgrind_gate.sh --update)" >&2
  exit 1
fi
echo "callgrind_gate: passed"

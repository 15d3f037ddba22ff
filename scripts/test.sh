#!/usr/bin/env bash
# Builds everything and runs every test: the normal build's tests, the
# hostile-files table (scripts/hostile_files.sh), the instruction-count gate
# (scripts/callgrind_gate.sh), a start under memcheck
# (scripts/memcheck_start.sh), the same tests under AddressSanitizer +
# UndefinedBehaviorSanitizer, and a short pass of every fuzz target.
#   KIV_FUZZ_RUNS      executions of each fuzz target after its seeds (scripts/fuzz.sh ci; 0 skips the pass)
#   KIV_QUICK=1        the normal build's tests only (the display tests under Xvfb included)
#   KIV_BUILD_ONLY=1   builds the two trees as the full run does and runs nothing (fills a compiler cache)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Each phase's line says how long the run had taken when it began (scripts/ci_budget.sh reads them).
phase() { printf '== %s (at %dm%02ds)\n' "$1" $((SECONDS / 60)) $((SECONDS % 60)); }
phase "build"
bash "$here/scripts/build.sh"
if [ "${KIV_BUILD_ONLY:-0}" = 1 ]; then
  # The sanitized tests' tree holds the fuzz targets too.
  phase "sanitized build"
  bash "$here/scripts/sanitize.sh" address
  phase "done"
  exit 0
fi
# Everything but the display tests runs with no display at all; one test
# more than the processors, for the tests that mostly wait (file watches,
# timed application runs).
phase "tests"
(cd "$here/build" && env -u DISPLAY -u WAYLAND_DISPLAY ctest --output-on-failure -j "$(( ${KIV_JOBS:-$(nproc)} + 1 ))" \
  --timeout 300 -LE gui)

# Patcher files made to crash, hang or exhaust Kiv, each under a memory and time limit.
phase "hostile files"
bash "$here/scripts/hostile_files.sh"

# Instruction counts of fixed workloads against their checked-in ceilings,
# and a start under memcheck: no memory error in Kiv's code.
if command -v valgrind >/dev/null 2>&1; then
  phase "instruction-count gate"
  bash "$here/scripts/callgrind_gate.sh"
  phase "memory check of a start"
  bash "$here/scripts/memcheck_start.sh"
fi

# The display tests run on private Xvfb displays, without a window manager:
# one display for each job, each holding one test at a time (a display's
# keyboard focus and pointer are shared). -noreset: a server resets when its
# last client goes and refuses connections while it does, so a test starting
# just after another ended could find no display.
xvfb_pids=()
xvfb_dirs=()
stop_xvfb() {
  local p d
  for p in "${xvfb_pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  for d in "${xvfb_dirs[@]}"; do rm -rf "$d"; done
  xvfb_pids=()
  xvfb_dirs=()
}
trap stop_xvfb EXIT
displays=()
n=90
for _ in $(seq 1 "${KIV_JOBS:-$(nproc)}"); do
  while [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; do n=$((n + 1)); done
  dir="$(mktemp -d)"
  xvfb_dirs+=("$dir")
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset -fbdir "$dir" >/dev/null 2>&1 &
  xvfb_pids+=($!)
  displays+=(":$n")
  n=$((n + 1))
done
for d in "${displays[@]}"; do
  for _ in $(seq 1 100); do
    if xdpyinfo -display "$d" >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  xdpyinfo -display "$d" >/dev/null 2>&1 || { echo "test.sh: Xvfb $d did not start" >&2; exit 1; }
done
phase "display tests (${#displays[@]} displays)"
# A display test waits on the events it needs, so none is retried. ctest
# gives each test one display of its own while it runs (the test's main
# takes DISPLAY from that), the next test the first display free.
spec="$(mktemp)"
{
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"display": ['
  sep=""
  for d in "${displays[@]}"; do printf '%s{"id": "%s", "slots": 1}' "$sep" "${d#:}"; sep=", "; done
  printf ']}]}\n'
} >"$spec"
failed=0
(cd "$here/build" && env -u DISPLAY -u WAYLAND_DISPLAY KIV_TEST_DISPLAYS=1 ctest --output-on-failure --timeout 300 \
  -L gui -j "${#displays[@]}" --resource-spec-file "$spec") || failed=1
rm -f "$spec"
stop_xvfb
[ "$failed" = 0 ] || { echo "test.sh: display tests failed" >&2; exit 1; }

[ "${KIV_QUICK:-0}" = 1 ] && { phase "done"; exit 0; }
phase "tests under ASan + UBSan"
bash "$here/scripts/sanitize.sh" address
if [ "${KIV_FUZZ_RUNS:-}" != 0 ]; then
  phase "fuzz pass (seeds, then fixed runs from a fixed seed)"
  # The sanitized tests' tree, already built. The same answer on the same
  # code: random fuzzing is scripts/fuzz.sh's own.
  bash "$here/scripts/fuzz.sh" ci
fi
phase "done"

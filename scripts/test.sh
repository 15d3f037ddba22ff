#!/usr/bin/env bash
# Builds everything and runs every test: the normal build's tests, the same tests
# under AddressSanitizer + UndefinedBehaviorSanitizer, and a short pass of every
# fuzz target.
#   KIV_FUZZ_SECONDS   seconds each fuzz target runs (default 20; 0 skips the pass)
#   KIV_QUICK=1        the normal build's tests only
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/build.sh"
(cd "$here/build" && ctest --output-on-failure -j "${KIV_JOBS:-$(nproc)}" --timeout 300)
[ "${KIV_QUICK:-0}" = 1 ] && exit 0
echo "== tests under ASan + UBSan"
bash "$here/scripts/sanitize.sh" address
seconds="${KIV_FUZZ_SECONDS:-20}"
if [ "$seconds" != 0 ]; then
  echo "== fuzz pass (${seconds} s a target)"
  bash "$here/scripts/fuzz.sh" all "$seconds"
fi

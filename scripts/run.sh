#!/usr/bin/env bash
# Builds Kiv if needed and runs it headless on the files named:
#   scripts/run.sh [-time=MS] FILE.kivpat ...
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KIV_TARGETS=kiv bash "$here/scripts/build.sh" >&2
exec "$here/build/bin/kiv" -nogui "$@"

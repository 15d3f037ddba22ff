#!/usr/bin/env bash
# Memory check of a start: the headless application opens examples/hello.kivpat
# under valgrind's memcheck and runs until its time limit. An error fails the
# check when the first frame of its stack outside valgrind and the C and C++
# runtimes is Kiv's own code (a runtime routine handed a bad buffer is the
# caller's error); errors of the GUI library or of other libraries are listed
# and do not fail it. No suppressions: what is Kiv's is mended, not hidden.
#   KIV_BUILD_DIR   the build folder (default build/)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KIV_BUILD_DIR:-$here/build}"
kiv="$build/bin/kiv"

if ! command -v valgrind >/dev/null 2>&1; then
  echo "memcheck_start: valgrind is not installed; skipped"
  exit 0
fi
[ -x "$kiv" ] || { echo "memcheck_start: no $kiv" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.config"
status=0
(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" LANG=C LC_ALL=C \
  TMPDIR="$work" valgrind --tool=memcheck --leak-check=no --num-callers=40 --xml=yes --xml-file="$work/memcheck.xml" \
  "$kiv" -nogui -time=500 "$here/examples/hello.kivpat" >"$work/out" 2>"$work/err") || status=$?
if [ "$status" != 0 ]; then
  echo "memcheck_start: the run ended with status $status" >&2
  tail -n 20 "$work/err" >&2
  exit 1
fi

python3 - "$work/memcheck.xml" "$(realpath "$kiv")" "$(realpath "$build")" <<'EOF'
import os
import sys
import xml.etree.ElementTree as ET

report, kiv, build = sys.argv[1:4]
# Valgrind's own replacements and the runtimes: an error there belongs to
# the frame that called them.
RUNTIME = ("vgpreload_", "libc.so", "libc-", "libstdc++.so", "libm.so", "libgcc_s.so", "ld-linux")


def text(node, tag):
    found = node.find(tag)
    return found.text if found is not None and found.text else ""


def ours(frame):
    obj = os.path.realpath(text(frame, "obj")) if text(frame, "obj") else ""
    if obj != kiv and not obj.startswith(build + os.sep):
        return False
    # The GUI library is compiled into the executable.
    if text(frame, "dir").startswith("/usr/share/juce") or text(frame, "fn").startswith("juce::"):
        return False
    return True


def describe(frame):
    where = text(frame, "file")
    if where:
        where += ":" + text(frame, "line")
    else:
        where = os.path.basename(text(frame, "obj"))
    return "    %s (%s)" % (text(frame, "fn") or text(frame, "ip"), where)


kivs, others = 0, 0
for error in ET.parse(report).getroot().iter("error"):
    # What the process holds when it ends is no memory error.
    if text(error, "kind").startswith("Leak_"):
        continue
    what = text(error, "what") or text(error.find("xwhat") if error.find("xwhat") is not None else error, "text")
    frames = error.find("stack").findall("frame") if error.find("stack") is not None else []
    first = next((f for f in frames if not any(r in os.path.basename(text(f, "obj")) for r in RUNTIME)), None)
    mine = first is not None and ours(first)
    if mine:
        kivs += 1
    else:
        others += 1
    print("%s: %s" % ("Kiv's" if mine else "elsewhere", what))
    for f in frames[:12]:
        print(describe(f))
print("memcheck_start: %d error(s) in Kiv's code, %d elsewhere" % (kivs, others))
sys.exit(1 if kivs else 0)
EOF

#!/usr/bin/env bash
# Remakes docs/screenshot.png, the picture at the top of the README: Kiv opens
# examples/messages.kivpat, and on its fresh home the console beside it, on a
# private Xvfb display, and the screen is read from Xvfb's frame buffer file.
# Run by hand after a change that shows in it:
#   scripts/screenshot.sh [OUTPUT.png]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$here/docs/screenshot.png}"
KIV_TARGETS=kiv bash "$here/scripts/build.sh" >&2

work="$(mktemp -d)"
xvfb_pid=""
kiv_pid=""
cleanup() {
  if [ -n "$kiv_pid" ]; then kill "$kiv_pid" 2>/dev/null || true; wait "$kiv_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

n=90
while [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset -fbdir "$work" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  if xdpyinfo -display ":$n" >/dev/null 2>&1; then break; fi
  sleep 0.1
done

# A fresh home, with the console placed to the right of the patcher window.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_CONFIG_HOME/Orvanel"
cat >"$XDG_CONFIG_HOME/Orvanel/kivpreferences.kivpref" <<'EOF'
{ "preferences" : { "kivwindow_rect" : [ 670, 60, 420, 380 ] } }
EOF

DISPLAY=":$n" "$here/build/bin/kiv" -time=60000 "$here/examples/messages.kivpat" >"$work/out.txt" 2>"$work/err.txt" &
kiv_pid=$!
# Ready when the console window is up and the patcher has posted its lines.
for _ in $(seq 1 200); do
  if xwininfo -display ":$n" -root -tree 2>/dev/null | grep -q '"Kiv"' && grep -q '^sum: ' "$work/out.txt"; then
    break
  fi
  sleep 0.1
done
grep -q '^sum: ' "$work/out.txt" || { cat "$work/err.txt" >&2; echo "screenshot.sh: the example did not run" >&2; exit 1; }
# The windows repaint on their own timers once shown.
sleep 1

mkdir -p "$(dirname "$out")"
# Without a window manager the desktop is black: the area outside the
# windows is filled with a grey before cropping to the two windows.
/usr/bin/convert "xwd:$work/Xvfb_screen0" -fill '#5a6270' -draw 'color 0,0 floodfill' \
  -crop 1090x444+20+16 +repage "$out"
echo "wrote $out"

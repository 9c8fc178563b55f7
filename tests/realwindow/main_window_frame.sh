#!/usr/bin/env bash
# A real window as a person sees it: under Xvfb with a window manager, the main window's outer rectangle
# (frame and title bar included) must be 922 x 691 at 51, 38 on a 1024 x 768 screen.
# Exit 77 (skipped) when Xvfb or openbox are not installed.
set -euo pipefail
vimar=$1
for tool in xvfb-run openbox xwininfo xprop; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done

xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$vimar" <<'INNER'
set -euo pipefail
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
"$1" >/dev/null 2>&1 &
app=$!
trap 'kill $app $wm 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    xwininfo -name Vimar >/dev/null 2>&1 && xprop -name Vimar _NET_FRAME_EXTENTS | grep -q = && break
    sleep 0.2
done
sleep 1 # let the frame settle
read -r left right top bottom < <(xprop -name Vimar _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
info=$(xwininfo -name Vimar)
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
w=$(awk '/^ *Width:/ {print $2}' <<<"$info")
h=$(awk '/^ *Height:/ {print $2}' <<<"$info")
outer="$((w + left + right))x$((h + top + bottom))+$((x - left))+$((y - top))"
echo "frame extents: $left $right $top $bottom; client ${w}x${h}+${x}+${y}; outer $outer"
[[ $outer == "922x691+51+38" ]] || { echo "FAIL: expected outer 922x691+51+38"; exit 1; }
echo "PASS"
INNER
